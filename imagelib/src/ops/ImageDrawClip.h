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
// found by binary search; every sample in it is tested exactly. The margins
// bound the distance between a sample as computed and the model, so no
// sample that lands in the image lies outside the interval. (Lines, whose
// coordinates are monotone in the index as computed, are clipped in
// DrawLine itself, without a margin.)
#ifndef IMAGELIB_IMAGE_DRAW_CLIP_H
#define IMAGELIB_IMAGE_DRAW_CLIP_H

#include <algorithm>
#include <cmath>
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

// Bounds of |cos a| and |sin a| for a in [a0, a1] (within [0, 2 pi]), with
// room for the rounding of the computed values.
inline void TrigBounds(double a0, double a1, double* pCos, double* pSin) {
    const double kPi = 3.141592653589793;
    auto has = [&](double t) { return a0 <= t + 1e-12 && t - 1e-12 <= a1; };
    const double c = std::max(std::fabs(std::cos(a0)), std::fabs(std::cos(a1)));
    const double s = std::max(std::fabs(std::sin(a0)), std::fabs(std::sin(a1)));
    *pCos = has(0) || has(kPi) || has(2 * kPi) ? 1 : std::min(1.0, c + 1e-15);
    *pSin = has(kPi / 2) || has(3 * kPi / 2) ? 1 : std::min(1.0, s + 1e-15);
}

// Shape interface of ClipCurve:
//   long long Count() const;                     samples 0 .. Count() - 1
//   Param Param(long long i) const;              non-decreasing in i
//   void Model(Param a, double* x, double* y) const;
//   void Margins(double a0, double a1, double* mx, double* my) const;
//       bounds on |computed - model| of each tested coordinate, for the
//       samples with parameter in [a0, a1] that fall inside the image
//   void Draw(Param a) const;                    the exact sample, set if in range
// pieces: up to kMaxPieces parameter values that cut the curve into pieces
// on which both model coordinates are monotone; [x0, x1] x [y0, y1]: the
// image's range of the tested coordinates. On each piece the interval is
// narrowed again with the margins of the interval found, while it halves:
// rounding grows with the terms, which are smaller on a short arc.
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
        long long lo = cuts[k];
        long long hi = cuts[k + 1];
        if (lo >= hi) continue;
        double xa, ya, xb, yb;
        shape.Model(shape.Param(lo), &xa, &ya);
        shape.Model(shape.Param(hi - 1), &xb, &yb);
        const bool bRiseX = xb >= xa;
        const bool bRiseY = yb >= ya;
        // Every sample inside the image stays inside [lo, hi): each round's
        // margins hold for all the samples of the previous interval.
        for (int round = 0; round < 16 && lo < hi; ++round) {
            double mx, my;
            shape.Margins(static_cast<double>(shape.Param(lo)), static_cast<double>(shape.Param(hi - 1)),
                          &mx, &my);
            const Band bx = {x0 - mx, x1 + mx, bRiseX};
            const Band by = {y0 - my, y1 + my, bRiseY};
            // The arc's model lies between its ends' values: an arc that
            // passes beside the image needs no search.
            double xl, yl, xh, yh;
            shape.Model(shape.Param(lo), &xl, &yl);
            shape.Model(shape.Param(hi - 1), &xh, &yh);
            if (std::max(xl, xh) < bx.lo || std::min(xl, xh) > bx.hi || std::max(yl, yh) < by.lo ||
                std::min(yl, yh) > by.hi) {
                lo = hi;
                break;
            }
            const long long newLo = FirstTrue(lo, hi, [&](long long i) {
                double x, y;
                shape.Model(shape.Param(i), &x, &y);
                return bx.Entered(x) && by.Entered(y);
            });
            const long long newHi = FirstTrue(newLo, hi, [&](long long i) {
                double x, y;
                shape.Model(shape.Param(i), &x, &y);
                return bx.Passed(x) || by.Passed(y);
            });
            // Another round pays when the interval at least halved.
            const bool bHalved = (newHi - newLo) <= (hi - lo) / 2;
            lo = newLo;
            hi = newHi;
            if (!bHalved) break;
        }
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
