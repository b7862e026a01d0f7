// Private to the drawing code: iteration of sampled shapes clipped to the
// image. A shape is a sequence of samples (an index i = 0, 1, ... whose
// parameter never decreases with i); the pixel of each sample is computed
// exactly as the unclipped loop computes it, but only the samples that can
// fall inside the image are visited, so the cost follows the pixels a shape
// can touch rather than its size.
//
// ClipCurve takes a closed curve whose model coordinates are monotone
// between known parameter values (the extremes of x and y). On each such
// piece the samples within a margin of the image form one index interval,
// found by binary search; every sample in it is tested exactly. The margin
// bounds the distance between a sample as computed and the model, so no
// sample that lands in the image lies outside the interval. (Lines, whose
// coordinates are monotone in the index as computed, are clipped in
// DrawLine itself, without a margin.)
#ifndef IMAGELIB_IMAGE_DRAW_CLIP_H
#define IMAGELIB_IMAGE_DRAW_CLIP_H

#include <algorithm>
#include <cstdint>

namespace imagelib_detail {

// First index in [lo, hi) where pred holds, hi when none does; pred is false
// then true over the range.
template <class Pred>
long long FirstTrue(long long lo, long long hi, Pred pred) {
    while (lo < hi) {
        const long long mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Where a model coordinate stands against the range [lo, hi] it must meet.
struct Band {
    double lo, hi;
    bool bRising;               // the coordinate does not decrease along the piece
    bool Entered(double v) const { return bRising ? v >= lo : v <= hi; }
    bool Passed(double v) const { return bRising ? v > hi : v < lo; }
};

// Shape interface of ClipCurve:
//   long long Count() const;                     samples 0 .. Count() - 1
//   Param Param(long long i) const;              non-decreasing in i
//   void Model(Param a, double* x, double* y) const;
//   void Draw(Param a) const;                    the exact sample, set if in range
// pieces: up to kMaxPieces parameter values that cut the curve into pieces on which both
// model coordinates are monotone; [x0, x1] x [y0, y1]: the image's range of
// the tested coordinates widened by the margin.
const int kMaxPieces = 4;

template <class Shape>
void ClipCurve(const Shape& shape, const double* pieces, int nPieces, double x0, double x1,
               double y0, double y1) {
    const long long n = shape.Count();
    if (n <= 0) return;
    long long cuts[kMaxPieces + 2];
    int nCuts = 0;
    cuts[nCuts++] = 0;
    for (int k = 0; k < nPieces && k < kMaxPieces; ++k) {
        const double b = pieces[k];
        cuts[nCuts++] = FirstTrue(0, n, [&](long long i) { return shape.Param(i) >= b; });
    }
    cuts[nCuts++] = n;
    std::sort(cuts, cuts + nCuts);

    for (int k = 0; k + 1 < nCuts; ++k) {
        const long long begin = cuts[k];
        const long long end = cuts[k + 1];
        if (begin >= end) continue;
        double xa, ya, xb, yb;
        shape.Model(shape.Param(begin), &xa, &ya);
        shape.Model(shape.Param(end - 1), &xb, &yb);
        const Band bx = {x0, x1, xb >= xa};
        const Band by = {y0, y1, yb >= ya};
        const long long lo = FirstTrue(begin, end, [&](long long i) {
            double x, y;
            shape.Model(shape.Param(i), &x, &y);
            return bx.Entered(x) && by.Entered(y);
        });
        const long long hi = FirstTrue(lo, end, [&](long long i) {
            double x, y;
            shape.Model(shape.Param(i), &x, &y);
            return bx.Passed(x) || by.Passed(y);
        });
        // Each distinct parameter once: samples that share it are the same.
        for (long long i = lo; i < hi;) {
            const auto a = shape.Param(i);
            shape.Draw(a);
            ++i;
            if (i < hi && !(shape.Param(i) > a))
                i = FirstTrue(i, hi, [&](long long j) { return shape.Param(j) > a; });
        }
    }
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_DRAW_CLIP_H
