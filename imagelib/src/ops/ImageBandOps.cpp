// CBandPipeline (ImageStream.h): the whole-image members run on bands.
//
// Each band is read with GetHalo() rows more on either side (fewer at the
// picture's edges) and the members run on that window as on a picture of
// its own: a 3 x 3 filter keeps the window's first and last rows, so the
// rows inside come out as in the whole picture, and the picture's own first
// and last rows are kept as the whole-image filter keeps them. Each filter
// or conversion spends one row of the halo. A conversion picks source rows
// and columns as Create(width, height, format, picture) does at the
// picture's size, so it runs row by row with the picture's row choice.
//
// Bands overlap: while the steps run on band k (their rows over the worker
// pool), one thread of the run writes band k - 1 and another reads band
// k + 1, each window of three holding one of them. On one thread the three
// run one after another.
#include "ImageStream.h"

#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

struct CBandPipeline::Step {
    enum Kind { kFilter, kPoint, kThresholdBW, kThresholdRGB, kConvert } kind;
    void (CImage::*member)();
    BWValue bw[3];
    RGBValue rgb[3];
    pixelFormat format;
};

namespace {

const size_t kDefaultBandBytes = size_t(8) << 20;

// The conversion on window (storage rows y0.. of a picture of height rows):
// each row through a one-row Create, from the source row the whole
// picture's Create would take (itself or the one above it).
void ConvertWindow(CImage& window, UINT y0, UINT height, const pixelFormat& format) {
    const UINT width = window.GetWidth();
    const UINT nRows = window.GetHeight();
    const size_t sourceRowBytes = window.GetDataSize() / std::max<UINT>(nRows, 1);
    CImage out;
    if (!out.Create(width, nRows, format)) imagelib_detail::Fail("Out of memory");
    const size_t outRowBytes = out.GetDataSize() / std::max<UINT>(nRows, 1);
    if (width == 0 || nRows == 0) {
        window.Destroy();
        window.Create(width, nRows, format);
        return;
    }
    const double dHeight = height;
    imagelib_detail::ParallelFor(
        nRows, imagelib_detail::ItemsPerTask(size_t(width) * imagelib_detail::kPixelAccessBytes),
        [&](size_t j0, size_t j1) {
            CImage source;
            if (!source.Create(width, 1, window.GetFormat())) imagelib_detail::Fail("Out of memory");
            for (size_t j = j0; j < j1; ++j) {
                const UINT top = height - 1 - (y0 + static_cast<UINT>(j));   // the row's y from the top
                const int picked = static_cast<int>(dHeight * (static_cast<double>(top) / height));
                // Its storage row in the window; rows the window lacks lie
                // in the halo, whose results are dropped.
                const long long k = static_cast<long long>(height - 1 - picked) - y0;
                const size_t from = static_cast<size_t>(std::min<long long>(std::max<long long>(k, 0), nRows - 1));
                std::memcpy(source.GetData(), window.GetData() + from * sourceRowBytes, sourceRowBytes);
                CImage row;
                if (!row.Create(width, 1, format, source)) imagelib_detail::Fail("Out of memory");
                std::memcpy(out.GetData() + j * outRowBytes, row.GetData(), outRowBytes);
            }
        });
    window.Destroy();
    window.Create(out);
}

}  // namespace

CBandPipeline::CBandPipeline() : m_halo(0) {}
CBandPipeline::~CBandPipeline() = default;

CBandPipeline& CBandPipeline::Filter(void (CImage::*member)()) {
    static void (CImage::*const kFilters[])() = {
        &CImage::Smooth,     &CImage::Average,    &CImage::Sharpen8, &CImage::Sharpen4, &CImage::Laplacian8,
        &CImage::Laplacian4, &CImage::VertEdge,   &CImage::HorzEdge, &CImage::Prewitt,  &CImage::Sobel};
    const bool bFilter = std::find(std::begin(kFilters), std::end(kFilters), member) != std::end(kFilters);
    IMG_REQUIRE_MSG(bFilter || member == &CImage::SymmetryH, "a 3 x 3 filter or SymmetryH");
    Step step = Step();
    step.kind = bFilter ? Step::kFilter : Step::kPoint;
    step.member = member;
    m_steps.push_back(step);
    if (bFilter) ++m_halo;
    return *this;
}

CBandPipeline& CBandPipeline::ThresholdBW(BWValue threshold, BWValue lowValue, BWValue highValue) {
    Step step = Step();
    step.kind = Step::kThresholdBW;
    step.bw[0] = threshold;
    step.bw[1] = lowValue;
    step.bw[2] = highValue;
    m_steps.push_back(step);
    return *this;
}

CBandPipeline& CBandPipeline::ThresholdRGB(RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    Step step = Step();
    step.kind = Step::kThresholdRGB;
    step.rgb[0] = threshold;
    step.rgb[1] = lowValue;
    step.rgb[2] = highValue;
    m_steps.push_back(step);
    return *this;
}

CBandPipeline& CBandPipeline::Convert(pixelFormat format) {
    Step step = Step();
    step.kind = Step::kConvert;
    step.format = format;
    m_steps.push_back(step);
    ++m_halo;
    return *this;
}

void CBandPipeline::Apply(CImage& window, UINT y0, UINT height) {
    IMG_REQUIRE(window.IsCreated());
    IMG_REQUIRE(y0 <= height && window.GetHeight() <= height - y0);
    for (const Step& step : m_steps) {
        switch (step.kind) {
        case Step::kFilter:
        case Step::kPoint: (window.*step.member)(); break;
        case Step::kThresholdBW: window.ThresholdBW(step.bw[0], step.bw[1], step.bw[2]); break;
        case Step::kThresholdRGB: window.ThresholdRGB(step.rgb[0], step.rgb[1], step.rgb[2]); break;
        case Step::kConvert: ConvertWindow(window, y0, height, step.format); break;
        }
    }
}

bool CBandPipeline::Run(CBandReader& in, CBandWriter& out, UINT nBandRows) {
    IMG_REQUIRE(in.IsOpen());
    IMG_REQUIRE(in.GetWidth() == out.GetWidth() && in.GetHeight() == out.GetHeight());
    const UINT height = in.GetHeight();
    const size_t rowBytes = std::max<size_t>(1, size_t(in.GetWidth()) * (in.GetFormat().bpp / 8));
    if (nBandRows == 0) nBandRows = static_cast<UINT>(std::min<size_t>(height, std::max<size_t>(1, kDefaultBandBytes / rowBytes)));
    nBandRows = std::max<UINT>(1, nBandRows);
    const UINT nBands = height == 0 ? 0 : (height - 1) / nBandRows + 1;
    const bool bTopDown = out.GetOrder() == BANDS_TOP_DOWN;

    // Band b's rows [y0, y1) and its window's [a, e).
    struct Span {
        UINT y0, y1, a, e;
    };
    auto span = [&](UINT b) {
        Span s;
        const UINT lo = b * nBandRows;
        const UINT hi = static_cast<UINT>(std::min<unsigned long long>(height, (unsigned long long)lo + nBandRows));
        s.y0 = bTopDown ? height - hi : lo;
        s.y1 = bTopDown ? height - lo : hi;
        s.a = s.y0 - std::min(s.y0, m_halo);
        s.e = static_cast<UINT>(std::min<unsigned long long>(height, (unsigned long long)s.y1 + m_halo));
        return s;
    };

    CImage windows[3];
    auto window = [&](UINT b) -> CImage& { return windows[b % 3]; };
    int error = 0;
    auto read = [&](UINT b) -> int {
        const Span s = span(b);
        return in.ReadBand(s.a, s.e - s.a, window(b)) ? 0 : errno != 0 ? errno : EIO;
    };
    auto write = [&](UINT b) -> int {
        const Span s = span(b);
        return out.WriteBand(window(b), s.y0 - s.a, s.y1 - s.y0) ? 0 : out.Error();
    };
    const bool bOverlap = CImage::GetThreadCount() > 1 && nBands > 1;
    if (nBands > 0) error = read(0);
    for (UINT b = 0; b < nBands && error == 0; ++b) {
        const Span s = span(b);
        if (!bOverlap) {
            Apply(window(b), s.a, height);
            error = write(b);
            if (error == 0 && b + 1 < nBands) error = read(b + 1);
            continue;
        }
        // The previous band out and the next one in, beside the steps; the
        // threads keep their failures and exceptions for this thread.
        struct Io {
            int error = 0;
            std::exception_ptr exception;
        } writing, reading;
        auto guarded = [](Io& io, const std::function<int()>& fn) {
            try {
                io.error = fn();
            } catch (...) {
                io.exception = std::current_exception();
            }
        };
        std::thread writer, reader;
        if (b > 0) writer = std::thread(guarded, std::ref(writing), std::function<int()>([&] { return write(b - 1); }));
        if (b + 1 < nBands)
            reader = std::thread(guarded, std::ref(reading), std::function<int()>([&] { return read(b + 1); }));
        auto join = [&] {
            if (writer.joinable()) writer.join();
            if (reader.joinable()) reader.join();
        };
        try {
            Apply(window(b), s.a, height);
        } catch (...) {
            join();
            out.Discard();
            throw;
        }
        join();
        for (Io* io : {&writing, &reading}) {
            if (io->exception) {
                out.Discard();
                std::rethrow_exception(io->exception);
            }
            if (error == 0) error = io->error;
        }
        if (error == 0 && b + 1 == nBands) error = write(b);
    }
    if (error != 0) {
        out.Discard();
        errno = error;
        return false;
    }
    return out.Commit();
}
