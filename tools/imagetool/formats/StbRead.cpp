// stb_image, compiled here with its TGA decoder only (no other decoder of
// it is in the program), private to this file.
#include "StbRead.h"

#include <algorithm>
#include <climits>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

// Returns the number of bytes given, from m_at on. With 10 bytes left, a request for 128 into
// stb's own buffer gives 10 and marks nothing; a request for 300 straight into the picture gives
// 10 and marks the file as short.
int StbInput::Read(void* user, char* data, int size) {
    StbInput& in = *static_cast<StbInput*>(user);
    if (!in.m_refill) in.m_refill = data;
    if (size <= 0) return 0;
    if (in.m_at >= in.m_size) {
        in.m_bPastEnd = true;
        return 0;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(uint64_t(size), in.m_size - in.m_at));
    // A refill of stb's buffer may come back short at the end of the file;
    // a read into the picture (stbi__getn) may not.
    if (n < size_t(size) && data != in.m_refill) in.m_bPastEnd = true;
    // A failed read counts as the file's end: m_at moves there, so later reads give nothing
    // either.
    if (!in.m_source.ReadAt(in.m_at, data, n)) {
        in.m_bPastEnd = true;
        in.m_at = in.m_size;
        return 0;
    }
    in.m_at += n;
    return static_cast<int>(n);
}

void StbInput::Skip(void* user, int n) {
    StbInput& in = *static_cast<StbInput*>(user);
    // A negative n steps back, stopping at byte 0. It is widened to 64 bits before the sign
    // change, as the lowest int has no positive counterpart.
    if (n < 0) {
        in.m_at = uint64_t(-int64_t(n)) > in.m_at ? 0 : in.m_at - uint64_t(-int64_t(n));
    } else if (uint64_t(n) > in.m_size - std::min(in.m_at, in.m_size)) {
        in.m_bPastEnd = true;
        in.m_at = in.m_size;
    } else {
        in.m_at += uint64_t(n);
    }
}

int StbInput::Eof(void* user) {
    const StbInput& in = *static_cast<StbInput*>(user);
    return in.m_at >= in.m_size;
}

bool StbBands::Take(unsigned char* rgba, int width, int height, const StbInput& input, const char* reason,
                    std::string* pWhy) {
    // Ownership is taken first, so the pixels are freed on every path that refuses them.
    m_pixels.reset(rgba);
    // Tested before the null check: stb may return a picture padded with zeros, or fail for a
    // reason that only follows from the missing bytes.
    if (input.PastEnd()) {
        m_pixels.reset();
        *pWhy = "truncated";
        return false;
    }
    if (!rgba) {
        const std::string r = reason ? reason : "";
        // These are stb's short reason strings, matched by their exact text.
        if (r == "outofmem")
            *pWhy = "not enough memory for the picture";
        else if (r == "too large")
            *pWhy = "image too large";
        else
            *pWhy = "damaged image data (" + (r.empty() ? std::string("no reason given") : r) + ")";
        return false;
    }
    m_width = static_cast<uint32_t>(width);
    m_height = static_cast<uint32_t>(height);
    m_row = 0;
    return true;
}

bool StbBands::CopyRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) {
    // m_row never exceeds m_height, so the subtraction cannot wrap. With 8 of 10 rows served, a
    // request for 3 is refused.
    if (!m_pixels || rows > m_height - m_row) {
        *pWhy = "rows asked past the picture's end";
        return false;
    }
    const size_t rowBytes = size_t(m_width) * 4;
    std::memcpy(rgba, m_pixels.get() + m_row * rowBytes, rows * rowBytes);
    m_row += rows;
    // Frees the picture with its last row; Decoded() is false from then on.
    if (m_row == m_height) m_pixels.reset();
    return true;
}

unsigned char* StbDecodeTga(StbInput& input, int* pWidth, int* pHeight, const char** pReason) {
    const stbi_io_callbacks callbacks{&StbInput::Read, &StbInput::Skip, &StbInput::Eof};
    int channels = 0;
    unsigned char* p = stbi_load_from_callbacks(&callbacks, &input, pWidth, pHeight, &channels, 4);
    *pReason = p ? nullptr : stbi_failure_reason();
    return p;
}
