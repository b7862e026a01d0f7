// Private: the codec's vector row kernels (codec/ImageCodecRows_simd.cpp).
// A RowPlan is built once per codec, direction and output order: which
// kernel fits the rows' layout and the constants and byte tables it reads.
// The kernels run whole vector steps while they stay inside both buffers
// and return the pixels done; PixelCodec finishes a row with its literal
// loops, which are also the reference the tests hold every target to.
#ifndef IMAGELIB_IMAGE_CODEC_ROWS_H
#define IMAGELIB_IMAGE_CODEC_ROWS_H

#include "Image.h"

#include <cstddef>
#include <cstdint>

namespace imagelib_detail {

struct PixelCodecField;

// Where each pixel's output bytes come from:
// - kComponents: the codec's components in their order (c0, c1, c2 or c0);
// - kReversed: three components backwards (c2, c1, c0);
// - kTriple: one component three times (c0, c0, c0).
enum UnpackOrder : unsigned char { kUnpackComponents = 0, kUnpackReversed = 1, kUnpackTriple = 2 };

// What the codec knows about a format's rows.
struct UnpackLayout {
    unsigned int pixelBytes;            // 1 to 4, big-endian values
    unsigned int channels;              // 1 or 3
    const PixelCodecField* fields;      // every channel one run of bits, or null
    const unsigned int* bytePos;        // three 8-bit channels on whole bytes, or null
};

struct RowPlan {
    enum Kind : unsigned char {
        kNone,          // no kernel: the literal loops
        kCopy,          // the rows are their own output
        kSwizzle,       // three bytes a pixel reversed (SwizzleBGRtoRGB)
        kTriple,        // one byte a pixel, written three times
        kFields16,      // 1- and 2-byte pixels, channels on runs of bits: 16-bit lanes
        kFields32,      // 3- and 4-byte pixels, channels on runs of bits: 32-bit lanes
        kWindows32,     // 3- and 4-byte pixels, channels keeping their top 8 bits (8 or more)
        kBytes,         // 3- and 4-byte pixels, three 8-bit channels on whole bytes
    };
    Kind kind = kNone;
    unsigned char pixelBytes = 0, channels = 0;
    unsigned char outBytes = 0;         // unpack: bytes out a pixel (1 or 3)
    bool highByProduct = false;         // Fields16: channel 1 into the high byte by a low product
    bool shifted = false;               // Fields16: some channel's mulhi needs its shift
    bool sharedMask = false;            // Fields16 with highByProduct: c0 and c1 share one mask
    // Fields, channel c. Unpack Fields16 (channels in the kernel's order,
    // c0 | c1 << 8 and c2): mulhi((v & mask) << shift, mult); with
    // highByProduct, c1 << 8 is ((v & mask) * mult) &
    // 0xFF00. Fields32: ((v >> shift) & mask) * mult >>
    // rshift. Pack: (component >> rshift) << shift.
    std::uint32_t shift[3] = {}, mask[3] = {}, mult[3] = {}, rshift[3] = {};
    // Byte lookups within 16-byte blocks (0x80: a zero byte).
    alignas(16) BYTE table[12][16] = {};
    // Windows32: the 16-bit lanes' factors (mulhi for even components of a
    // vector, mullo for odd ones), per output vector of a step.
    alignas(16) std::uint16_t words[6][8] = {};
};

// The plans for a layout (RowPlan::kNone where no kernel fits).
RowPlan PlanUnpack(const UnpackLayout& layout, UnpackOrder order);
RowPlan PlanPack(const UnpackLayout& layout);

// A plan's vector kernel at the SIMD target in use over the first pixels of
// n: returns how many it did (0 at the scalar target). Not for kNone,
// kCopy or kSwizzle.
size_t UnpackRowsSimd(const RowPlan& plan, const BYTE* src, size_t n, BYTE* dst);
size_t PackRowsSimd(const RowPlan& plan, const BYTE* src, size_t n, BYTE* dst);

// out[3k] = out[3k + 1] = out[3k + 2] = src[k] for the first k of n;
// returns how many.
size_t TripleBytesSimd(const BYTE* src, size_t n, BYTE* out);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CODEC_ROWS_H
