// Private: the one SIMD mechanism, on Google Highway (hwy).
//
// A kernel is written once against Highway's portable ops in a file of its
// layer named Foo_simd.cpp, which Highway compiles once per target:
//     #undef HWY_TARGET_INCLUDE
//     #define HWY_TARGET_INCLUDE "codec/Foo_simd.cpp"    // the file itself
//     #include <hwy/foreach_target.h>                    // before highway.h
//     #include <hwy/highway.h>
//     HWY_BEFORE_NAMESPACE();
//     namespace imagelib_detail { namespace HWY_NAMESPACE {
//     void FooKernel(...) { ... }                        // one body, every target
//     } }  HWY_AFTER_NAMESPACE();
//     #if HWY_ONCE                                       // the rest once
//     namespace imagelib_detail {
//     HWY_EXPORT(FooKernel);
//     void Foo(...) { IMAGELIB_SIMD_DISPATCH(FooKernel)(...); }
//     }
//     #endif
// The plain loop (Foo.cpp) stays as the literal path. Its test is a
// SimdTargetTest (tests/support/SimdTargets.h): every compiled target,
// byte for byte against the literal path. A hand-written kernel may sit
// behind the same dispatch only with a one-line reason.
// Targets compiled: imagelib/CMakeLists.txt (IMAGELIB_HWY_DEFINITIONS).
// Highway's headers cost about 3 s of compile per *_simd.cpp at four
// targets: a layer's kernels go in few such files, not one each.
// The target is chosen once per process, at the first dispatch: the best
// the processor runs, capped by IMAGELIB_SIMD (CImage::GetSimdTarget's
// names). The choice is Highway's, so it is shared with any other Highway
// user in the process.
#ifndef IMAGELIB_IMAGE_SIMD_H
#define IMAGELIB_IMAGE_SIMD_H

#include <cstdint>
#include <vector>

namespace imagelib_detail {

// Reads IMAGELIB_SIMD and caps the targets; once per process, before any
// dispatch (unknown or unavailable values warn on stderr and are ignored).
void SimdReadEnvironment();
inline void SimdReady() {
    static const bool bReady = (SimdReadEnvironment(), true);
    (void)bReady;
}

// HWY_DYNAMIC_DISPATCH after the environment's cap is in place.
#define IMAGELIB_SIMD_DISPATCH(name) (::imagelib_detail::SimdReady(), HWY_DYNAMIC_DISPATCH(name))

// The Highway target (HWY_AVX2, ...) a dispatch calls now.
int64_t SimdTarget();
// The name of target's family, as IMAGELIB_SIMD spells it ("avx2").
const char* SimdFamilyName(int64_t target);
// Every target the library is compiled for, best first.
std::vector<int64_t> SimdCompiledTargets();
// Whether this processor runs target and the environment's cap allows it.
bool SimdTargetRunsHere(int64_t target);
// For tests: dispatches to target alone from now on (it must run here);
// 0 returns to the normal choice.
void SetSimdTargetForTest(int64_t target);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_SIMD_H
