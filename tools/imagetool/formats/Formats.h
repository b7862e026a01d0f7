// imagetool's formats: which one a file is (by its signature, never by its
// name), and the decoder and encoder of each, one file per format.
#ifndef TOOLS_IMAGETOOL_FORMATS_FORMATS_H
#define TOOLS_IMAGETOOL_FORMATS_FORMATS_H

#include "PictureCodec.h"

#include <cstddef>
#include <memory>
#include <string>

enum class PictureFormat { kUnknown, kBmp, kPng, kJpeg, kGif, kTiff, kPnm, kTga, kPsd };

// The format of a file from its first bytes (p, n: the file or its first 128
// bytes at least). kUnknown with the reason: a format known but not read
// ("Radiance HDR images are not read"), else "not an image file". TGA, which
// has no signature, is taken last, for a plausible header. (Sniff.cpp)
PictureFormat SniffFormat(const unsigned char* p, size_t n, std::string* pWhy);
const char* FormatName(PictureFormat format);          // "PNG", "TGA", ...

// The refusals of a picture too large (Limits.cpp): "image too large (W x H;
// the limit is N pixels" (the caller ends it), and the check against
// CImage::GetMaxDecodedPixels() (0: no limit) that gives it with ", see
// --max-pixels)".
std::string TooLarge(uint64_t width, uint64_t height, uint64_t limit);
bool WithinPixelLimit(uint64_t width, uint64_t height, std::string* pWhy);

// Factories (formats/<Format>.cpp). A decoder reads from source, an encoder
// writes to sink; both must outlive it.
std::unique_ptr<PictureDecoder> MakePngDecoder(ByteSource& source);
std::unique_ptr<PictureEncoder> MakePngEncoder(ByteSink& sink);
std::unique_ptr<PictureDecoder> MakeJpegDecoder(ByteSource& source);
std::unique_ptr<PictureEncoder> MakeJpegEncoder(ByteSink& sink, int quality);   // quality 1..100
std::unique_ptr<PictureDecoder> MakeGifDecoder(ByteSource& source);             // the first frame
std::unique_ptr<PictureDecoder> MakeTiffDecoder(ByteSource& source);            // the first page
std::unique_ptr<PictureEncoder> MakeTiffEncoder(ByteSink& sink);
std::unique_ptr<PictureDecoder> MakePnmDecoder(ByteSource& source);             // P1-P6
std::unique_ptr<PictureEncoder> MakePnmEncoder(ByteSink& sink);                 // P6
std::unique_ptr<PictureDecoder> MakeTgaDecoder(ByteSource& source);
std::unique_ptr<PictureEncoder> MakeTgaEncoder(ByteSink& sink);
std::unique_ptr<PictureDecoder> MakePsdDecoder(ByteSource& source);

#endif
