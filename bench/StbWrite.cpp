// stb_image_write, compiled here and private to this file, so that its PNG
// writer deflates with zlib, which reports how far it got (and runs faster
// than the writer's own deflate).
#include "StbWrite.h"

#include "Progress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {
unsigned char* ZlibCompress(unsigned char* data, int nBytes, int* pOutBytes, int quality);
}  // namespace

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS ZlibCompress
#include <stb_image_write.h>

namespace {

// The PNG being written: its progress and the bytes of one filtered row
// (filter byte and pixels), set by EncodePng around the encoder's call.
Progress* g_pngProgress = nullptr;
size_t g_pngRowBytes = 1;

// The writer's deflate call, through zlib: a malloc'ed zlib stream (the
// writer frees it), null on failure. quality is the writer's level (8).
unsigned char* ZlibCompress(unsigned char* data, int nBytes, int* pOutBytes, int quality) {
    z_stream z{};
    if (deflateInit(&z, std::min(std::max(quality, 1), 9)) != Z_OK) return nullptr;
    const uLong bound = deflateBound(&z, static_cast<uLong>(nBytes));
    unsigned char* out = static_cast<unsigned char*>(std::malloc(bound));
    if (!out) {
        deflateEnd(&z);
        return nullptr;
    }
    z.next_in = data;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bound);
    // Fed in parts, so that the rows done can be counted between them.
    constexpr size_t kPart = size_t(1) << 20;
    size_t left = static_cast<size_t>(nBytes);
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t part = std::min(left, kPart);
        z.avail_in = static_cast<uInt>(part);
        left -= part;
        status = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_OK && z.avail_in != 0) status = Z_BUF_ERROR;   // the bound is always room enough
        if (g_pngProgress) g_pngProgress->Set(z.total_in / g_pngRowBytes);
    }
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        std::free(out);
        return nullptr;
    }
    *pOutBytes = static_cast<int>(z.total_out);
    return out;
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

bool EncodePng(const unsigned char* rgb, int width, int height, const std::string& name, Progress* pProgress,
               std::vector<unsigned char>* pOut) {
    if (pProgress) pProgress->Begin("writing " + name, static_cast<uint64_t>(height));
    g_pngProgress = pProgress;
    g_pngRowBytes = static_cast<size_t>(width) * 3 + 1;
    const int ok = stbi_write_png_to_func(AppendBytes, pOut, width, height, 3, rgb, width * 3);
    g_pngProgress = nullptr;
    return ok != 0;
}

bool EncodeJpeg(const unsigned char* rgb, int width, int height, int quality, std::vector<unsigned char>* pOut) {
    return stbi_write_jpg_to_func(AppendBytes, pOut, width, height, 3, rgb, quality) != 0;
}

bool EncodeTga(const unsigned char* rgb, int width, int height, std::vector<unsigned char>* pOut) {
    return stbi_write_tga_to_func(AppendBytes, pOut, width, height, 3, rgb) != 0;
}
