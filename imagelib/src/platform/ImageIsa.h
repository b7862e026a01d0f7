// Private: the instruction-set level the row kernels may use. Kernels built
// for wider vectors are chosen at run time from what the processor reports,
// at first use (not in a static constructor), and tests cap the level so
// that every kernel runs on one machine.
#ifndef IMAGELIB_IMAGE_ISA_H
#define IMAGELIB_IMAGE_ISA_H

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
// The row loops are built twice, for AVX2 and for the baseline, and the
// loader picks one for the processor at hand. Not under ThreadSanitizer: its
// instrumented resolver would run before the sanitizer's runtime is up.
#define IMAGELIB_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#define IMAGELIB_INLINE inline __attribute__((always_inline))
#else
#define IMAGELIB_MULTIVERSION
#define IMAGELIB_INLINE inline
#endif

namespace imagelib_detail {

enum IsaLevel {
    kIsaBase = 0,       // the compiler's baseline
    kIsaSse41 = 1,      // SSSE3 and SSE4.1
    kIsaAvx2 = 2,
    kIsaAvx512 = 3,     // AVX-512 F, BW, VL and VBMI
};

// Tests lower this to run the narrower kernels. kIsaAvx512 by default.
inline std::atomic<int> g_isaCap{kIsaAvx512};

inline int DetectedIsa() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const int level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1")) return int(kIsaBase);
        if (!__builtin_cpu_supports("avx2")) return int(kIsaSse41);
        if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
            !__builtin_cpu_supports("avx512vl") || !__builtin_cpu_supports("avx512vbmi"))
            return int(kIsaAvx2);
        return int(kIsaAvx512);
    }();
    return level;
#else
    return kIsaBase;
#endif
}

// The level kernels run at now.
inline int CurrentIsa() { return std::min(DetectedIsa(), g_isaCap.load(std::memory_order_relaxed)); }

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_ISA_H
