// stb_image's decoders fed from a ByteSource through its read callbacks.
// stb pads a short file with zeros; StbInput records every read the file
// cannot fill, and such a decoding is "truncated". StbBands serves the
// decoded picture (r, g, b, a, top row first) a band at a time.
#ifndef TOOLS_IMAGETOOL_FORMATS_STBREAD_H
#define TOOLS_IMAGETOOL_FORMATS_STBREAD_H

#include "PictureCodec.h"

#include <cstdlib>
#include <memory>

class StbInput {
public:
    explicit StbInput(ByteSource& source) : m_source(source), m_size(source.Size()) {}
    StbInput(const StbInput&) = delete;
    StbInput& operator=(const StbInput&) = delete;

    // The members of stbi_io_callbacks; user is the StbInput.
    static int Read(void* user, char* data, int size);
    static void Skip(void* user, int n);
    static int Eof(void* user);

    bool PastEnd() const { return m_bPastEnd; }

private:
    ByteSource& m_source;
    uint64_t m_size;
    uint64_t m_at = 0;
    const char* m_refill = nullptr;     // stb's own buffer: its first read goes there
    bool m_bPastEnd = false;
};

class StbBands {
public:
    // Takes the result of stb's decoding of input (null: failed, reason
    // stbi_failure_reason()'s) as the picture: false, with the reason in
    // words, when it failed or read past the file's end.
    bool Take(unsigned char* rgba, int width, int height, const StbInput& input, const char* reason,
              std::string* pWhy);
    // The next rows of the picture.
    bool CopyRows(unsigned char* rgba, uint32_t rows, std::string* pWhy);
    bool Decoded() const { return m_pixels != nullptr; }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> m_pixels;
    uint32_t m_width = 0, m_height = 0, m_row = 0;
};

// stb's TGA decoder (StbRead.cpp holds stb_image with that one only): r, g,
// b, a pixels (malloc'ed), or null with *pReason.
unsigned char* StbDecodeTga(StbInput& input, int* pWidth, int* pHeight, const char** pReason);

// The most pixels stb's decoders hold: their sizes are `int` products of
// width, height and 4 bytes.
const uint64_t kStbMaxPixels = uint64_t(INT32_MAX) / 4;

#endif
