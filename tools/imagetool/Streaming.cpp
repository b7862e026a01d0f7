// imagetool's streamed path (Streaming.h): the library's BMP writer counting
// its rows into the progress (CountedBandWriter), then the choice of path
// and the run (RunStreamed). The readers and the encoders' writer are
// BandFiles.h's.
#include "Streaming.h"

#include "BandFiles.h"
#include "Progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

const size_t kBandBytes = size_t(8) << 20;     // the pipeline's own default

// Another writer's bands, counted into the progress.
class CountedBandWriter final : public CBandWriter {
public:
    CountedBandWriter(CBandWriter& inner, Progress* pProgress)
        : CBandWriter(inner.GetOrder()), m_inner(inner), m_pProgress(pProgress) {
        OpenOutput(inner.GetWidth(), inner.GetHeight());
    }
    ~CountedBandWriter() override { Discard(); }

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override {
        if (!m_inner.WriteBand(band, first, nRows)) return false;
        if (m_pProgress) m_pProgress->Set(m_inner.GetRowsWritten());
        return true;
    }
    bool CommitOutput() override { return m_inner.Commit(); }
    void DiscardOutput() override { m_inner.Discard(); }
    int OutputError() const override { return m_inner.Error(); }

    CBandWriter& m_inner;
    Progress* m_pProgress;
};

StreamOutcome Whole(const std::string& why) {
    StreamOutcome o;
    o.status = StreamOutcome::kWhole;
    o.why = why;
    return o;
}

StreamOutcome Failed(StreamOutcome::Status status, const std::string& why) {
    StreamOutcome o;
    o.status = status;
    o.why = why;
    return o;
}

}  // namespace

StreamOutcome RunStreamed(const char* input, const char* output, OutputFormat format, int quality,
                          UINT bandRows, const Background* pBackground, CBandPipeline& steps, Progress* pProgress,
                          const std::string& label) {
    // The reader: the library's for BMP (bands in any order), else one over
    // the format's decoder (top row first).
    InputBands in;
    std::string why;
    switch (in.Open(input, pBackground, &why)) {
    case InputBands::kOpen: break;
    case InputBands::kWhole: return Whole(why);
    case InputBands::kFailed: return Failed(StreamOutcome::kInputFailed, why);
    }
    CBandReader* const reader = &in.Reader();
    const UINT width = reader->GetWidth(), height = reader->GetHeight();

    // The writer.
    CBmpBandWriter bmpWriter;
    std::unique_ptr<CBandWriter> writer;
    EncoderBandWriter* encoderWriter = nullptr;
    if (format == OutputFormat::kBmp) {
        // A decoder's rows come top row first: placed where they go in the file.
        // Asked before the open, which a pipe's reader would see as the end.
        const t_band_order order = in.IsTopDownOnly() ? BANDS_TOP_DOWN : BANDS_BOTTOM_UP;
        struct stat st;
        if (order == BANDS_TOP_DOWN && stat(output, &st) == 0 && !S_ISREG(st.st_mode))
            return Whole(std::string(FormatName(in.Format())) +
                         " rows come top row first, and a BMP file that is not a regular file is written bottom "
                         "row first");
        if (!bmpWriter.Open(output, width, height, order)) {
            return Failed(StreamOutcome::kOutputFailed,
                          bmpWriter.Error() == EFBIG ? "too large for a BMP file" : SystemReason(bmpWriter.Error()));
        }
        writer.reset(new CountedBandWriter(bmpWriter, pProgress));
    } else {
        encoderWriter = new EncoderBandWriter(output, format, quality, pProgress);
        writer.reset(encoderWriter);
        if (!encoderWriter->Open(width, height, &why)) return Failed(StreamOutcome::kOutputFailed, why);
    }

    const size_t rowBytes = std::max<size_t>(1, size_t(width) * 3);
    if (bandRows == 0) bandRows = static_cast<UINT>(std::max<size_t>(1, kBandBytes / rowBytes));
    bandRows = std::min(bandRows, height);
    if (pProgress) pProgress->Begin(label, height);
    if (!steps.Run(*reader, *writer, bandRows)) {
        const int error = errno;
        if (writer->Error() != 0) {
            return Failed(StreamOutcome::kOutputFailed,
                          encoderWriter ? encoderWriter->Why() : SystemReason(writer->Error()));
        }
        return Failed(StreamOutcome::kInputFailed, in.ReadFailure(error));
    }
    StreamOutcome done;
    done.status = StreamOutcome::kDone;
    done.bandRows = bandRows;
    if (in.Translucent()) done.warning = AlphaDroppedWarning(in.Translucent(), size_t(width) * height);
    return done;
}
