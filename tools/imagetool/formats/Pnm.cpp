// PNM: P1-P6 read (ASCII and binary bitmaps, grey maps and pixel maps, the
// first picture of the file), P6 written. Samples are scaled to 8 bits as
// round(v * 255 / maxval); 16-bit binary samples are big-endian. The file
// must hold the pixels its header declares, checked before any row is read.
#include "Formats.h"

#include <algorithm>
#include <vector>

namespace {

// Decodes PNM pictures into RGBA rows and encodes RGB rows as P6. ReadInfo must succeed before
// ReadRows: it parses the header through the Cursor, checks the declared size against the source
// and builds the table that maps samples to 8 bits. ReadRows then continues from the row where the
// last call stopped. Binary rows are read straight from the source at a computed offset, while
// ASCII samples go on through the same Cursor, so its position is part of the decoder's state. The
// encoder expects Begin, then WriteRows until the height is reached, then Finish.
const char kTruncated[] = "truncated";

// Takes an int so that the -1 of Cursor counts as no space, which ends SkipSpace at the end of the
// file.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The bytes of a source in order, 64 KiB at a time; -1 past the end (or once
// a read of the source failed).
class Cursor {
public:
    explicit Cursor(ByteSource& source) : m_source(source), m_size(source.Size()) {}

    // Looks at the next byte without consuming it, refilling the buffer only once all of it has
    // been used.
    int Peek() {
        if (m_at == m_end && !Fill()) return -1;
        return m_buffer[m_at];
    }
    int Get() {
        const int c = Peek();
        if (c >= 0) ++m_at;
        return c;
    }
    uint64_t Offset() const { return m_base + m_at; }
    bool Failed() const { return m_bFailed; }

private:
    // Called with the buffer used up: m_base moves on by the bytes it held, so Offset() stays the
    // same across a refill. At the end or after a failure m_end is 0, so repeated calls leave
    // m_base where it is and return false again.
    bool Fill() {
        m_base += m_end;
        m_at = m_end = 0;
        if (m_bFailed || m_base >= m_size) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, m_size - m_base));
        // The buffer only grows. After a shorter last read, old bytes remain beyond n, and m_end
        // keeps them from being returned.
        if (m_buffer.size() < n) m_buffer.resize(n);
        if (!m_source.ReadAt(m_base, m_buffer.data(), n)) {
            m_bFailed = true;
            return false;
        }
        m_end = n;
        return true;
    }

    ByteSource& m_source;
    uint64_t m_size;
    uint64_t m_base = 0;    // offset of m_buffer[0]
    size_t m_at = 0, m_end = 0;
    bool m_bFailed = false;
    static constexpr size_t kBufferBytes = 1 << 16;
    std::vector<unsigned char> m_buffer;    // as much of that as the file has
};

// Whitespace and comments ('#' to the end of the line).
void SkipSpace(Cursor& in) {
    for (;;) {
        int c = in.Peek();
        if (IsSpace(c)) {
            in.Get();
        } else if (c == '#') {
            // The line end is consumed with the comment. The test for -1 ends a comment that the
            // file's end cuts off; without it the loop would not stop.
            while ((c = in.Get()) >= 0 && c != '\n' && c != '\r') {
            }
        } else {
            return;
        }
    }
}

// A decimal number after optional whitespace and comments, ending at
// whitespace, a comment or the end of the file. Values above max are
// reported as max + 1.
bool ReadNumber(Cursor& in, uint32_t max, uint32_t* pValue, const char* what, std::string* pWhy) {
    SkipSpace(in);
    int c = in.Peek();
    if (c < 0) {
        *pWhy = kTruncated;
        return false;
    }
    if (c < '0' || c > '9') {
        *pWhy = std::string("damaged image data (PNM ") + what + " is not a number)";
        return false;
    }
    uint64_t v = 0;
    // Peeks before consuming, so the byte that ends the number stays unread. ReadInfo relies on
    // this to find the single whitespace byte before binary samples.
    while ((c = in.Peek()) >= '0' && c <= '9') {
        in.Get();
        // Clamping at each digit keeps v from overflowing however long the number is. With max
        // 255, "3000" goes 3, 30, 256, 256, and the caller sees a value above max.
        v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), uint64_t(max) + 1);
    }
    // "12" followed by a space, '#' or the file's end is accepted; "12a" is refused.
    if (c >= 0 && !IsSpace(c) && c != '#') {
        *pWhy = std::string("damaged image data (PNM ") + what + " is not a number)";
        return false;
    }
    *pValue = static_cast<uint32_t>(v);
    return true;
}

class PnmDecoder final : public PictureDecoder {
public:
    explicit PnmDecoder(ByteSource& source) : m_source(source), m_in(source) {}

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        if (m_in.Get() != 'P') return Refuse("not a PNM file", pWhy);
        const int kind = m_in.Get();
        // An empty or one-byte file ends up refused here or just above, as Get() gives -1.
        if (kind < '1' || kind > '6') return Refuse("not a PNM file", pWhy);
        m_kind = kind - '0';
        m_bBinary = m_kind >= 4;
        m_channels = (m_kind == 3 || m_kind == 6) ? 3 : 1;
        const bool bBits = m_kind == 1 || m_kind == 4;
        // A side too large for the limit comes back as 2^31, which the check against INT32_MAX
        // below refuses.
        if (!ReadNumber(m_in, INT32_MAX, &m_width, "width", pWhy) ||
            !ReadNumber(m_in, INT32_MAX, &m_height, "height", pWhy))
            return false;
        if (m_width == 0 || m_height == 0) return Refuse("damaged image data (PNM width or height 0)", pWhy);
        // Sides as the image library's (at most 2^31 - 1).
        if (m_width > INT32_MAX || m_height > INT32_MAX) return Refuse("image too large", pWhy);
        // Bitmaps carry no maxval in their header. With 1 they share the table and Put with the
        // other kinds.
        m_maxval = 1;
        if (!bBits) {
            if (!ReadNumber(m_in, 65535, &m_maxval, "maxval", pWhy)) return false;
            if (m_maxval == 0 || m_maxval > 65535)
                return Refuse("damaged image data (PNM maxval out of 1..65535)", pWhy);
        }
        const uint64_t size = m_source.Size();
        // Cannot overflow: both sides are below 2^31, so even with 3 channels the product stays
        // under 2^64.
        const uint64_t samples = uint64_t(m_width) * m_height * m_channels;
        if (m_bBinary) {
            // One whitespace byte ends the header; the samples follow.
            const int c = m_in.Get();
            if (c < 0) return Refuse(kTruncated, pWhy);
            if (!IsSpace(c)) return Refuse("damaged image data (PNM header)", pWhy);
            m_offset = m_in.Offset();
            // Bitmap rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
            m_rowBytes = bBits ? (uint64_t(m_width) + 7) / 8
                               : uint64_t(m_width) * m_channels * (m_maxval > 255 ? 2 : 1);
            // Divides instead of multiplying, because m_rowBytes * m_height can pass 2^64 with
            // 16-bit colour. m_rowBytes is at least 1, as a width of 0 was refused above.
            if (m_offset > size || (size - m_offset) / m_rowBytes < m_height) return Refuse(kTruncated, pWhy);
        } else {
            // ASCII: a bit takes a byte, a number a digit and a separator;
            // the header's own separator comes first.
            const uint64_t left = size - m_in.Offset();
            // Three P2 samples need at least 6 bytes, as in " 1 2 3"; with 5 left, 5 / 2 = 2 is
            // less than 3 and the file is refused. Three P1 bits need only 4, as in " 101".
            if (m_kind == 1 ? samples + 1 > left : samples > left / 2) return Refuse(kTruncated, pWhy);
        }
        // A bitmap holds 8 pixels a byte: its size alone does not bound it.
        if (m_kind == 4 && !WithinPixelLimit(m_width, m_height, pWhy)) return false;
        // 1 is black in a bitmap.
        m_scale.resize(size_t(m_maxval) + 1);
        // Adding m_maxval before dividing by twice it rounds to nearest. For maxval 31 and v 16:
        // (8160 + 31) / 62 = 132, where 16 * 255 / 31 is 131.6.
        for (uint32_t v = 0; v <= m_maxval; ++v)
            m_scale[v] = bBits ? static_cast<unsigned char>(v ? 0 : 255)
                               : static_cast<unsigned char>((uint64_t(v) * 510 + m_maxval) / (2 * uint64_t(m_maxval)));
        pInfo->width = m_width;
        pInfo->height = m_height;
        pInfo->bAlpha = false;
        m_bReady = true;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        // m_row never passes m_height, so the subtraction cannot wrap.
        if (!m_bReady || rows > m_height - m_row) return Refuse("rows asked past the picture's end", pWhy);
        const bool ok = m_bBinary ? ReadBinary(rgba, rows, pWhy) : ReadAscii(rgba, rows, pWhy);
        // Advanced only after the read, since ReadBinary computes its file offset from m_row.
        m_row += rows;
        // A failure is final: an ASCII cursor may have stopped in the middle of a row, so later
        // calls are refused.
        if (!ok) m_bReady = false;
        return ok;
    }

private:
    static bool Refuse(const std::string& why, std::string* pWhy) {
        *pWhy = why;
        return false;
    }

    bool SampleAboveMaxval(std::string* pWhy) const {
        return Refuse("damaged image data (PNM sample above maxval " + std::to_string(m_maxval) + ")", pWhy);
    }

    // Writes one opaque RGBA pixel. Values in v index m_scale, which has m_maxval + 1 entries, so
    // callers must have checked them against m_maxval. Grey and bitmap kinds use v[0] alone.
    void Put(unsigned char* px, const unsigned* v) const {
        if (m_channels == 3) {
            px[0] = m_scale[v[0]], px[1] = m_scale[v[1]], px[2] = m_scale[v[2]];
        } else {
            px[0] = px[1] = px[2] = m_scale[v[0]];
        }
        px[3] = 255;
    }

    // Fetches the whole band with one read, then unpacks it. rgba must have room for m_width * 4
    // bytes for each row.
    bool ReadBinary(unsigned char* rgba, uint32_t rows, std::string* pWhy) {
        m_rows.resize(static_cast<size_t>(m_rowBytes) * rows);
        if (!m_source.ReadAt(m_offset + m_row * m_rowBytes, m_rows.data(), m_rows.size()))
            return Refuse(kTruncated, pWhy);
        const bool bWide = m_maxval > 255;
        if (m_kind != 4 && m_maxval == 255) {       // every byte a sample as it is: no check, no scale
            CopyBytes(rgba, rows);
            return true;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const unsigned char* src = m_rows.data() + size_t(r) * m_rowBytes;
            unsigned char* dst = rgba + size_t(r) * m_width * 4;
            for (uint32_t x = 0; x < m_width; ++x) {
                unsigned v[3] = {0, 0, 0};
                if (m_kind == 4) {
                    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by
                    // 7 - 2 = 5.
                    v[0] = (src[x >> 3] >> (7 - (x & 7))) & 1;
                } else {
                    for (unsigned c = 0; c < m_channels; ++c) {
                        const size_t i = size_t(x) * m_channels + c;
                        // High byte first when wide: bytes 1 and 44 give 256 + 44 = 300.
                        v[c] = bWide ? unsigned(src[2 * i]) << 8 | src[2 * i + 1] : src[i];
                        if (v[c] > m_maxval) return SampleAboveMaxval(pWhy);
                    }
                }
                Put(dst + 4 * size_t(x), v);
            }
        }
        return true;
    }

    // The rows of 8-bit samples in m_rows, maxval 255, as r, g, b, 255.
    void CopyBytes(unsigned char* rgba, uint32_t rows) const {
        // Neither the file's rows nor the output's have padding here, so the band is treated as
        // one run of pixels.
        const size_t n = size_t(m_width) * rows;
        const unsigned char* src = m_rows.data();
        if (m_channels == 3) {
            for (size_t i = 0; i < n; ++i) {
                rgba[4 * i] = src[3 * i], rgba[4 * i + 1] = src[3 * i + 1], rgba[4 * i + 2] = src[3 * i + 2];
                rgba[4 * i + 3] = 255;
            }
        } else {
            for (size_t i = 0; i < n; ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = src[i], rgba[4 * i + 3] = 255;
        }
    }

    bool ReadAscii(unsigned char* rgba, uint32_t rows, std::string* pWhy) {
        for (uint32_t r = 0; r < rows; ++r) {
            unsigned char* dst = rgba + size_t(r) * m_width * 4;
            for (uint32_t x = 0; x < m_width; ++x) {
                unsigned v[3] = {0, 0, 0};
                for (unsigned c = 0; c < m_channels; ++c) {
                    if (m_kind == 1) {
                        // Bits need no separators.
                        SkipSpace(m_in);
                        // Takes one character a pixel, so "0110" is four pixels; ReadNumber would
                        // take it as a single number.
                        const int b = m_in.Get();
                        if (b < 0) return Refuse(kTruncated, pWhy);
                        if (b != '0' && b != '1') return Refuse("damaged image data (PBM bit other than 0 or 1)", pWhy);
                        v[c] = unsigned(b - '0');
                        continue;
                    }
                    uint32_t n = 0;
                    if (!ReadNumber(m_in, m_maxval, &n, "sample", pWhy)) return false;
                    // ReadNumber reports anything larger as m_maxval + 1, so this catches every
                    // excess before Put indexes the table.
                    if (n > m_maxval) return SampleAboveMaxval(pWhy);
                    v[c] = n;
                }
                Put(dst + 4 * size_t(x), v);
            }
        }
        // A failed read looks like the end of the file to ReadNumber, which would accept the
        // digits it had so far. A last sample "123" cut after "12" would pass as 12 without this
        // check.
        if (m_in.Failed()) return Refuse(kTruncated, pWhy);
        return true;
    }

    ByteSource& m_source;
    Cursor m_in;
    int m_kind = 0;                 // the digit of Pn
    bool m_bBinary = false;
    unsigned m_channels = 1;
    uint32_t m_width = 0, m_height = 0, m_maxval = 1;
    uint64_t m_offset = 0;          // binary: where the rows start
    uint64_t m_rowBytes = 0;
    uint32_t m_row = 0;             // rows given so far
    bool m_bReady = false;
    std::vector<unsigned char> m_scale;     // sample -> 8 bits
    // Raw bytes of the band being unpacked; kept as a member so its storage is reused between
    // calls.
    std::vector<unsigned char> m_rows;
};

class PnmEncoder final : public PictureEncoder {
public:
    explicit PnmEncoder(ByteSink& sink) : m_sink(sink) {}

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override {
        if (width == 0 || height == 0) {
            *pWhy = "a PNM file cannot hold a " + std::to_string(width) + " x " + std::to_string(height) + " image";
            return false;
        }
        m_width = width;
        m_height = height;
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        return Written(m_sink.Write(header.data(), header.size()), pWhy);
    }

    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override {
        // Before Begin the height is 0, so any rows are refused. This check also keeps m_row from
        // passing m_height.
        if (rows > m_height - m_row) {
            *pWhy = "more rows than the picture's height";
            return false;
        }
        m_row += rows;
        return Written(m_sink.Write(rgb, size_t(m_width) * 3 * rows), pWhy);
    }

    // Writes nothing and only compares row counts; write errors are returned by Begin and
    // WriteRows.
    bool Finish(std::string* pWhy) override {
        if (m_row != m_height) {
            *pWhy = "fewer rows than the picture's height";
            return false;
        }
        return true;
    }

private:
    static bool Written(bool ok, std::string* pWhy) {
        if (!ok) *pWhy = "cannot write";
        return ok;
    }

    ByteSink& m_sink;
    uint32_t m_width = 0, m_height = 0, m_row = 0;
};

}  // namespace

// The decoder and its Cursor hold references to source, which must outlive them.
std::unique_ptr<PictureDecoder> MakePnmDecoder(ByteSource& source) { return std::make_unique<PnmDecoder>(source); }

// The encoder holds a reference to sink, which must outlive it.
std::unique_ptr<PictureEncoder> MakePnmEncoder(ByteSink& sink) { return std::make_unique<PnmEncoder>(sink); }
