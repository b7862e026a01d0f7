// JPEG through libjpeg-turbo's libjpeg API: grey, YCbCr and RGB read as RGBA
// by the library, CMYK and YCCK as CMYK and turned into RGB here (Adobe's
// inverted inks: r = c * k / 255), a band of scanlines at a time. Written from
// RGB, 4:2:0 up to quality 90 and 4:4:4 above, as the tool always wrote.
//
// libjpeg reports errors through error_exit, which longjmps here to the
// setjmp of the call in progress: every libjpeg call runs inside one of the
// small *Frame functions below, whose locals are plain values. Every warning
// is a failure too: the end of the input ("truncated") and corrupt data.
//
// Sections: errors; the input; decoder frames, JpegDecoder; the output;
// encoder frames, JpegEncoder.
#include "Formats.h"

#include <cstdio>   // FILE, which jpeglib.h uses without including it

#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

#if !defined(JCS_ALPHA_EXTENSIONS)
#error "libjpeg-turbo's RGBA output is needed"
#endif

namespace {

// Both codecs allocate m_buffer with this size, and the callbacks use the constant rather than the
// vector's size, so the two must stay equal.
constexpr size_t kBufferBytes = size_t(1) << 16;
// A progressive file may repeat scans without end; each costs a pass over
// the coefficients.
constexpr int kMaxScans = 1000;

// ----- errors

// What the callbacks of one libjpeg struct reach (through client_data).
struct JpegState {
    // Each *Frame function sets this again on entry, because a jump target dies when the function
    // that called setjmp returns. A libjpeg call made outside a frame would jump into a dead stack
    // frame.
    std::jmp_buf jump;
    jpeg_error_mgr err{};
    ByteSource* source = nullptr;
    ByteSink* sink = nullptr;
    unsigned char* buffer = nullptr;    // kBufferBytes, owned by the codec
    uint64_t offset = 0;                // the next byte of the input
    // SOS markers seen so far, counted by OnMessage: the 1000th scan passes, the 1001st fails the
    // call.
    int scans = 0;
    bool bTruncated = false;            // the input ended
    bool bWriteFailed = false;
    // A plain array, so the callbacks can fill it and then longjmp with no destructor being
    // skipped.
    char why[JMSG_LENGTH_MAX] = {};
};

// Serves both directions: the compress and decompress structs start with the same common fields,
// client_data among them.
JpegState* StateOf(j_common_ptr cinfo) {
    return static_cast<JpegState*>(cinfo->client_data);
}

// libjpeg expects error_exit not to return. The text is formatted before the jump, while the
// message code and its parameters are still in cinfo->err.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    JpegState* s = StateOf(cinfo);
    (*cinfo->err->format_message)(cinfo, s->why);
    std::longjmp(s->jump, 1);
}

// Warnings (level -1) fail the call; trace messages only count the scans.
void OnMessage(j_common_ptr cinfo, int level) {
    JpegState* s = StateOf(cinfo);
    if (level < 0) {
        // Only this warning code sets the flag, so Reason can tell an input that ended early from
        // one whose bytes are corrupt.
        if (cinfo->err->msg_code == JWRN_JPEG_EOF) s->bTruncated = true;
        (*cinfo->err->format_message)(cinfo, s->why);
        std::longjmp(s->jump, 1);
    }
    // This callback replaces the library's own, so the SOS trace arrives here whatever the trace
    // level is. The code is tested first, so other traces leave the count alone.
    if (cinfo->err->msg_code == JTRC_SOS && ++s->scans > kMaxScans) {
        std::snprintf(s->why, sizeof s->why, "more than %d scans", kMaxScans);
        std::longjmp(s->jump, 1);
    }
}

// jpeg_std_error fills the whole error manager, so our two callbacks are set after it. Runs before
// jpeg_create_*, which can itself raise an error and needs both err and client_data by then.
void SetUpErrors(j_common_ptr cinfo, JpegState* s) {
    cinfo->err = jpeg_std_error(&s->err);
    s->err.error_exit = OnErrorExit;
    s->err.emit_message = OnMessage;
    cinfo->client_data = s;
}

// Call only after a frame returned false: s.why is empty until a callback has written it.
std::string Reason(const JpegState& s) {
    if (s.bTruncated) return "truncated";
    return std::string("damaged image data (") + s.why + ")";
}

// ----- the input: the source read kBufferBytes at a time

void InitSource(j_decompress_ptr) {}

// Called when the buffer is used up, the first time included, as the source starts with no bytes.
// With an input of 70000 bytes the calls read 65536, then 4464, and a third finds n == 0 and ends
// the call as truncated instead of feeding libjpeg a made-up end marker.
boolean FillInput(j_decompress_ptr cinfo) {
    JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    const uint64_t size = s->source->Size();
    // The minimum is taken in 64 bits before the cast, so a large remainder is not cut where
    // size_t is narrower.
    const size_t n = s->offset < size ? static_cast<size_t>(std::min<uint64_t>(size - s->offset, kBufferBytes)) : 0;
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);   // does not return
    }
    if (!s->source->ReadAt(s->offset, s->buffer, n)) ERREXIT(cinfo, JERR_FILE_READ);
    s->offset += n;
    cinfo->src->next_input_byte = s->buffer;
    cinfo->src->bytes_in_buffer = n;
    return TRUE;
}

// Skips without reading. s->offset already lies past the buffered bytes, so only the part beyond
// them is added: with 100 bytes buffered, a skip of 250 adds 150 and empties the buffer. A skip
// past the end of the input is not an error here; the next FillInput reports it as truncated.
void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    const size_t n = static_cast<size_t>(count);
    if (n <= src->bytes_in_buffer) {
        src->next_input_byte += n;
        src->bytes_in_buffer -= n;
        return;
    }
    StateOf(reinterpret_cast<j_common_ptr>(cinfo))->offset += n - src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

// ----- decoder frames

bool CreateDecompressFrame(JpegState* s, jpeg_decompress_struct* cinfo, jpeg_source_mgr* src) {
    // Reached a second time, with a non-zero value, when a callback jumps. Nothing changed after
    // setjmp is read on that path, since plain locals may have lost their values by then.
    if (setjmp(s->jump)) return false;
    SetUpErrors(reinterpret_cast<j_common_ptr>(cinfo), s);
    jpeg_create_decompress(cinfo);
    // Set again because the create call clears the struct, and StateOf depends on this field from
    // here on.
    cinfo->client_data = s;
    src->init_source = InitSource;
    src->fill_input_buffer = FillInput;
    src->skip_input_data = SkipInput;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = TermSource;
    // An empty buffer makes libjpeg's first read go through FillInput.
    src->bytes_in_buffer = 0;
    src->next_input_byte = nullptr;
    cinfo->src = src;
    return true;
}

bool ReadHeaderFrame(JpegState* s, jpeg_decompress_struct* cinfo, int* pResult) {
    if (setjmp(s->jump)) return false;
    *pResult = jpeg_read_header(cinfo, TRUE);
    return true;
}

// Must follow ReadHeaderFrame, which finds jpeg_color_space, and the output space must be chosen
// before the start call. Both choices give 4 bytes a pixel, so the caller's RGBA buffer fits
// either. For a file of several scans, jpeg_start_decompress reads them all, which is where a long
// run of scans meets kMaxScans.
bool StartFrame(JpegState* s, jpeg_decompress_struct* cinfo) {
    if (setjmp(s->jump)) return false;
    const J_COLOR_SPACE in = cinfo->jpeg_color_space;
    cinfo->out_color_space = in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    return true;
}

// Reads exactly `rows` rows or fails. Each pass offers up to 16 row pointers, but libjpeg may fill
// fewer, so the loop advances by `got` and rebuilds the pointers from there.
bool ScanlinesFrame(JpegState* s, jpeg_decompress_struct* cinfo, unsigned char* rgba, size_t stride,
                    uint32_t rows) {
    if (setjmp(s->jump)) return false;
    uint32_t done = 0;
    while (done < rows) {
        JSAMPROW pointers[16];
        const uint32_t n = std::min<uint32_t>(rows - done, 16);
        for (uint32_t i = 0; i < n; ++i) pointers[i] = rgba + (done + i) * stride;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, pointers, n);
        // Without this a return of 0 would loop forever. ERREXIT jumps to the setjmp at the top of
        // this same function.
        if (got == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);   // the source never suspends
        done += got;
    }
    // After the last row libjpeg still reads up to the end marker, so a file cut off after its
    // pixels fails in the band that holds the last row.
    if (cinfo->output_scanline == cinfo->output_height) jpeg_finish_decompress(cinfo);
    return true;
}

// ReadInfo must succeed once before ReadRows. A libjpeg error travels from callback to frame,
// comes back as false, is put into words by Reason and is stored by Refuse; after that each
// ReadRows call fails with the stored reason.
class JpegDecoder final : public PictureDecoder {
public:
    explicit JpegDecoder(ByteSource& source) : m_buffer(kBufferBytes) {
        m_s.source = &source;
        m_s.buffer = m_buffer.data();
    }
    // m_bCreated is set only once the create frame has succeeded, so a struct that was never set
    // up is not destroyed. Destroying is also right after an error in the middle of a picture.
    ~JpegDecoder() override {
        if (m_bCreated) jpeg_destroy_decompress(&m_cinfo);
    }

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        if (m_bFailed || m_bCreated) return Refuse("ReadInfo called twice", pWhy);
        if (!CreateDecompressFrame(&m_s, &m_cinfo, &m_src)) return Refuse(Reason(m_s), pWhy);
        m_bCreated = true;
        int result = 0;
        if (!ReadHeaderFrame(&m_s, &m_cinfo, &result)) return Refuse(Reason(m_s), pWhy);
        if (result != JPEG_HEADER_OK) return Refuse("damaged image data (no picture)", pWhy);
        // Stands between header and start because StartFrame allocates by the picture's size and
        // may decode all its scans.
        if (!WithinPixelLimit(m_cinfo.image_width, m_cinfo.image_height, pWhy)) return Refuse(*pWhy, pWhy);
        if (!StartFrame(&m_s, &m_cinfo)) return Refuse(Reason(m_s), pWhy);
        // ReadRows computes its stride as output_width * 4 and trusts it for the caller's buffer,
        // so any other layout must stop here.
        if (m_cinfo.output_components != 4 || m_cinfo.output_width != m_cinfo.image_width ||
            m_cinfo.output_height != m_cinfo.image_height) {
            return Refuse("damaged image data (unexpected output size)", pWhy);
        }
        m_bCmyk = m_cinfo.out_color_space == JCS_CMYK;
        // Files with the Adobe marker store 255 for no ink; without it 255 is taken as full ink,
        // and CmykToRgba flips the samples first.
        m_bInverted = m_cinfo.saw_Adobe_marker;
        pInfo->width = m_cinfo.output_width;
        pInfo->height = m_cinfo.output_height;
        pInfo->bAlpha = false;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (m_bFailed || !m_bCreated) return Refuse(m_bFailed ? m_failure : "ReadRows before ReadInfo", pWhy);
        // output_scanline does not pass output_height, so the subtraction cannot wrap. At row 96
        // of 100, a request for 5 rows is refused and 4 are read.
        if (rows > m_cinfo.output_height - m_cinfo.output_scanline) return Refuse("read past the last row", pWhy);
        if (rows == 0) return true;
        const size_t stride = static_cast<size_t>(m_cinfo.output_width) * 4;
        if (!ScanlinesFrame(&m_s, &m_cinfo, rgba, stride, rows)) return Refuse(Reason(m_s), pWhy);
        // The frame left CMYK in the caller's buffer, so only the rows just read are converted,
        // each once.
        if (m_bCmyk) CmykToRgba(rgba, static_cast<size_t>(m_cinfo.output_width) * rows);
        return true;
    }

private:
    // In place, 4 bytes a pixel either way.
    void CmykToRgba(unsigned char* p, size_t n) const {
        for (size_t i = 0; i < n; ++i, p += 4) {
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            // Brings plain inks to the inverted form the formula expects, where 255 means no ink.
            if (!m_bInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            // Adding 127 rounds to nearest: c = 200 and k = 100 give 20127 / 255 = 78. The largest
            // product, 255 * 255, gives 255, so the cast loses nothing.
            p[0] = static_cast<unsigned char>((c * k + 127) / 255);
            p[1] = static_cast<unsigned char>((m * k + 127) / 255);
            p[2] = static_cast<unsigned char>((y * k + 127) / 255);
            p[3] = 255;
        }
    }

    // `why` may be *pWhy itself, as after WithinPixelLimit; it is copied to m_failure first, and
    // the second assignment is then a harmless self-assignment.
    bool Refuse(const std::string& why, std::string* pWhy) {
        m_bFailed = true;
        m_failure = why;
        *pWhy = why;
        return false;
    }

    // libjpeg keeps pointers to m_s and m_src, and m_s.buffer points into m_buffer, so the object
    // must not be copied or moved once it is in use.
    JpegState m_s;
    jpeg_decompress_struct m_cinfo{};
    jpeg_source_mgr m_src{};
    std::vector<unsigned char> m_buffer;
    bool m_bCreated = false;
    bool m_bCmyk = false;
    bool m_bInverted = false;
    bool m_bFailed = false;
    std::string m_failure;
};

// ----- the output: kBufferBytes at a time into the sink

void InitDestination(j_compress_ptr cinfo) {
    JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = s->buffer;
    cinfo->dest->free_in_buffer = kBufferBytes;
}

// Writes the whole buffer without looking at free_in_buffer, which libjpeg need not have brought
// up to date when it calls this.
boolean EmptyOutput(j_compress_ptr cinfo) {
    JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    // The flag is set before the jump so that JpegEncoder::Reason reports "write failed" instead
    // of libjpeg's own text.
    if (!s->sink->Write(s->buffer, kBufferBytes)) {
        s->bWriteFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    cinfo->dest->next_output_byte = s->buffer;
    cinfo->dest->free_in_buffer = kBufferBytes;
    return TRUE;
}

// Called from jpeg_finish_compress for the last, partly filled buffer: with 60000 bytes free, 5536
// are written. An encoder destroyed before Finish does not get here, and its buffered bytes are
// lost.
void TermDestination(j_compress_ptr cinfo) {
    JpegState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!s->sink->Write(s->buffer, kBufferBytes - cinfo->dest->free_in_buffer)) {
        s->bWriteFailed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// ----- encoder frames

bool CreateCompressFrame(JpegState* s, jpeg_compress_struct* cinfo, jpeg_destination_mgr* dest) {
    if (setjmp(s->jump)) return false;
    SetUpErrors(reinterpret_cast<j_common_ptr>(cinfo), s);
    jpeg_create_compress(cinfo);
    cinfo->client_data = s;
    dest->init_destination = InitDestination;
    dest->empty_output_buffer = EmptyOutput;
    dest->term_destination = TermDestination;
    cinfo->dest = dest;
    return true;
}

bool StartCompressFrame(JpegState* s, jpeg_compress_struct* cinfo, uint32_t width, uint32_t height, int quality) {
    if (setjmp(s->jump)) return false;
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // Reads in_color_space to choose the components, so it comes after the input fields. It also
    // resets quality and sampling, so both are set after it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    // The standard Huffman tables: optimised ones would hold every
    // coefficient of the picture until the end.
    cinfo->optimize_coding = FALSE;
    // Quality 90 keeps the default 2 x 2 luma factors; 91 sets luma to 1 x 1 like the chroma
    // components, so nothing is subsampled.
    if (quality > 90) {
        // Full-resolution chroma (the defaults are 2 x 2 luma samples).
        cinfo->comp_info[0].h_samp_factor = 1;
        cinfo->comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool WriteScanlinesFrame(JpegState* s, jpeg_compress_struct* cinfo, const unsigned char* rgb, size_t stride,
                         uint32_t rows) {
    if (setjmp(s->jump)) return false;
    uint32_t done = 0;
    while (done < rows) {
        JSAMPROW pointers[16];
        const uint32_t n = std::min<uint32_t>(rows - done, 16);
        // libjpeg reads the rows only, through non-const pointers.
        for (uint32_t i = 0; i < n; ++i) pointers[i] = const_cast<unsigned char*>(rgb + (done + i) * stride);
        const JDIMENSION wrote = jpeg_write_scanlines(cinfo, pointers, n);
        // Turns a call that takes no rows into an error, where the loop would otherwise never end.
        if (wrote == 0) ERREXIT(cinfo, JERR_FILE_WRITE);   // the sink never suspends
        done += wrote;
    }
    return true;
}

// Writes what the entropy coder still holds and the end marker, then flushes through
// TermDestination, so a write error can still show up here.
bool FinishCompressFrame(JpegState* s, jpeg_compress_struct* cinfo) {
    if (setjmp(s->jump)) return false;
    jpeg_finish_compress(cinfo);
    return true;
}

// Call order is Begin once, WriteRows until all rows are in, then Finish. Bytes reach the sink
// while rows are still coming, so a failure can leave a partial file there.
class JpegEncoder final : public PictureEncoder {
public:
    JpegEncoder(ByteSink& sink, int quality) : m_buffer(kBufferBytes), m_quality(quality) {
        m_s.sink = &sink;
        m_s.buffer = m_buffer.data();
    }
    ~JpegEncoder() override {
        if (m_bCreated) jpeg_destroy_compress(&m_cinfo);
    }

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override {
        if (m_bFailed || m_bCreated) return Refuse("Begin called twice", pWhy);
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        if (width == 0 || height == 0) return Refuse("too small for a JPEG file (" + size + ")", pWhy);
        // The format's fields hold 65535; libjpeg stops a little short of it.
        if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
            return Refuse("too large for a JPEG file (" + size + "; at most " + std::to_string(JPEG_MAX_DIMENSION) +
                              " x " + std::to_string(JPEG_MAX_DIMENSION) + ")",
                          pWhy);
        }
        // libjpeg would silently clamp such a value to the range; here it is refused.
        if (m_quality < 1 || m_quality > 100) {
            return Refuse("JPEG quality " + std::to_string(m_quality) + " is not from 1 to 100", pWhy);
        }
        if (!CreateCompressFrame(&m_s, &m_cinfo, &m_dest)) return Refuse(Reason(), pWhy);
        m_bCreated = true;
        if (!StartCompressFrame(&m_s, &m_cinfo, width, height, m_quality)) return Refuse(Reason(), pWhy);
        return true;
    }

    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override {
        if (m_bFailed || !m_bCreated) return Refuse(m_bFailed ? m_failure : "WriteRows before Begin", pWhy);
        // libjpeg would answer surplus rows with a warning, and only after taking those that fit;
        // this refuses the whole band before any is written.
        if (rows > m_cinfo.image_height - m_cinfo.next_scanline) return Refuse("more rows than the picture has", pWhy);
        const size_t stride = static_cast<size_t>(m_cinfo.image_width) * 3;
        if (!WriteScanlinesFrame(&m_s, &m_cinfo, rgb, stride, rows)) return Refuse(Reason(), pWhy);
        return true;
    }

    bool Finish(std::string* pWhy) override {
        if (m_bFailed || !m_bCreated) return Refuse(m_bFailed ? m_failure : "Finish before Begin", pWhy);
        // next_scanline is libjpeg's own count of rows taken, so no separate counter has to be
        // kept in step with it.
        if (m_cinfo.next_scanline != m_cinfo.image_height) return Refuse("Finish before the last row", pWhy);
        if (!FinishCompressFrame(&m_s, &m_cinfo)) return Refuse(Reason(), pWhy);
        return true;
    }

private:
    std::string Reason() const { return m_s.bWriteFailed ? "write failed" : std::string(m_s.why); }

    bool Refuse(const std::string& why, std::string* pWhy) {
        m_bFailed = true;
        m_failure = why;
        *pWhy = why;
        return false;
    }

    JpegState m_s;
    jpeg_compress_struct m_cinfo{};
    jpeg_destination_mgr m_dest{};
    std::vector<unsigned char> m_buffer;
    int m_quality;
    bool m_bCreated = false;
    bool m_bFailed = false;
    std::string m_failure;
};

}  // namespace

// The decoder keeps a pointer to source, which must outlive it. Nothing is read until ReadInfo.
std::unique_ptr<PictureDecoder> MakeJpegDecoder(ByteSource& source) {
    return std::make_unique<JpegDecoder>(source);
}

// Quality is not checked here; a value out of range is refused by Begin.
std::unique_ptr<PictureEncoder> MakeJpegEncoder(ByteSink& sink, int quality) {
    return std::make_unique<JpegEncoder>(sink, quality);
}
