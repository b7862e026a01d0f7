// Private: wide row kernels for PixelCodec::Unpack. Each kernel is built once
// per codec and output order (its permutation tables and field constants).
// The AVX-512 (F, BW, VL, VBMI) kernels run whole rows, masked loads and
// stores covering the ends of rows; the AVX2 ones run whole steps and leave
// the rest of a row to the SSE and table engines of ImageCodec.cpp, which
// narrower processors keep.
#ifndef IMAGELIB_IMAGE_CODEC_UNPACK_H
#define IMAGELIB_IMAGE_CODEC_UNPACK_H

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

// One prebuilt wide kernel: pixels to 1 or 3 bytes each, for AVX-512 and,
// for every engine, AVX2.
class WideUnpack {
public:
    WideUnpack();
    // False (no kernel) when no wide engine fits the layout and order.
    bool Build(const UnpackLayout& layout, UnpackOrder order);
    // Whether a kernel runs at instruction level `level` (ImageIsa.h).
    bool Ready(int level) const { return Kernel(level) != nullptr; }
    // The first pixels of n, all of them at kIsaAvx512; returns how many.
    size_t Run(int level, const BYTE* src, size_t n, BYTE* dst) const { return Kernel(level)(*this, src, n, dst); }

    typedef size_t (*RunFn)(const WideUnpack&, const BYTE*, size_t, BYTE*);

    // Tables the kernels read (public for them, not for callers).
    unsigned int pixelBytes;
    std::uint16_t andMask[3], shiftLeft[3], mulHigh[3];
    alignas(64) BYTE in[64];            // input bytes to 16- or 32-bit lanes
    alignas(64) BYTE bitOffset[64];     // multishift: each byte's first bit in its 64-bit lane
    alignas(64) BYTE out[2][64];        // output byte j from source byte out[j / 64][j % 64]
    alignas(64) BYTE block[3][64];      // 64 pixels a step: output vector j from two vectors
    unsigned int blockBase[3];          // Bytes: the first input byte of each pair of loads
    // AVX2 pshufb controls, the same in both 128-bit lanes. Fields16, 8
    // pixels a lane: output bytes 0..15 from the low-half and high-half
    // vectors, then bytes 16..23. Bytes, 4 pixels a lane: [0] input bytes to
    // output bytes. Fields32, 4 pixels a lane: [h] the 16-bit windows of
    // output components 8h..8h + 7, shifted down by laneMult[h].
    alignas(16) BYTE lane[4][16];
    alignas(16) std::uint16_t laneMult[2][8];

private:
    bool BuildFields16(const UnpackLayout& layout, const unsigned int* from, unsigned int outBytes);
    bool BuildFields32(const UnpackLayout& layout, const unsigned int* from, unsigned int outBytes);
    bool BuildBytes(const UnpackLayout& layout, const unsigned int* from);

    RunFn Kernel(int level) const;

    RunFn m_run512;                     // AVX-512 F, BW, VL, VBMI
    RunFn m_run256;                     // AVX2
};

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CODEC_UNPACK_H
