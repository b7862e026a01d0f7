// The SIMD dispatch (ImageSimd.h): IMAGELIB_SIMD, the target query and the
// test cap. The query is itself a dispatched kernel, so it reports the table
// entry every kernel calls, not a guess from the processor's flags.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/ImageSimd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "Image.h"
#include "platform/ImageSimd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {

int64_t TargetOfThisTable() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

namespace {

// IMAGELIB_SIMD's names and the Highway targets each covers.
struct SimdFamily {
    const char* name;
    int64_t targets;
};
const SimdFamily kFamilies[] = {
    {"scalar", HWY_SCALAR | HWY_EMU128},
    {"sse4", HWY_SSE4},
    {"avx2", HWY_AVX2},
    {"avx512", HWY_AVX3 | HWY_AVX3_DL},
    {"neon", HWY_NEON},
    {"sve", HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128},
    {"wasm", HWY_WASM | HWY_WASM_EMU256},
};

// With one target compiled (a build without run-time dispatch, such as
// WebAssembly's) the dispatch is static: that target runs, and nothing here
// calls libhwy's target table, which such a build does not link.
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
#define IMAGELIB_SIMD_ONE_TARGET 1
#else
#define IMAGELIB_SIMD_ONE_TARGET 0
#endif

// The compiled targets this processor runs.
int64_t SupportedHere() {
#if IMAGELIB_SIMD_ONE_TARGET
    return HWY_TARGETS;
#else
    return hwy::SupportedTargets();
#endif
}

}  // namespace

HWY_EXPORT(TargetOfThisTable);

void SimdReadEnvironment() {
    const char* text = std::getenv("IMAGELIB_SIMD");
    if (text == nullptr || *text == '\0') return;
    for (const SimdFamily& family : kFamilies) {
        if (std::strcmp(text, family.name) != 0) continue;
        const int64_t usable = family.targets & HWY_TARGETS & SupportedHere();
        if (usable == 0) {
            std::fprintf(stderr, "imagelib: IMAGELIB_SIMD=%s is not available here (processor or build); ignored\n",
                         text);
            return;
        }
#if !IMAGELIB_SIMD_ONE_TARGET
        // Lower bits are better targets: disable those above the family's best.
        const int64_t best = usable & -usable;
        hwy::DisableTargets(best - 1);
#endif
        return;
    }
    std::fprintf(stderr,
                 "imagelib: IMAGELIB_SIMD=%s names no target (scalar, sse4, avx2, avx512, neon, sve, wasm); ignored\n",
                 text);
}

int64_t SimdTarget() { return IMAGELIB_SIMD_DISPATCH(TargetOfThisTable)(); }

const char* SimdFamilyName(int64_t target) {
    for (const SimdFamily& family : kFamilies)
        if (family.targets & target) return family.name;
    return "other";
}

std::vector<int64_t> SimdCompiledTargets() {
    std::vector<int64_t> targets;
    for (int64_t rest = HWY_TARGETS; rest != 0; rest &= rest - 1) targets.push_back(rest & -rest);
    return targets;
}

bool SimdTargetRunsHere(int64_t target) {
    SimdReady();
    return (SupportedHere() & target) != 0;
}

void SetSimdTargetForTest(int64_t target) {
    SimdReady();
#if IMAGELIB_SIMD_ONE_TARGET
    (void)target;  // the one target is the only choice
#else
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
#endif
}

}  // namespace imagelib_detail

const char* CImage::GetSimdTarget() { return imagelib_detail::SimdFamilyName(imagelib_detail::SimdTarget()); }

#endif  // HWY_ONCE
