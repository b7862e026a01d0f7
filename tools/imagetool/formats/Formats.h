// imagetool's formats: which one a file is (by its signature, never by its
// name), and the decoder and encoder of each, one file per format.
#ifndef TOOLS_IMAGETOOL_FORMATS_FORMATS_H
#define TOOLS_IMAGETOOL_FORMATS_FORMATS_H

#include "PictureCodec.h"

#include <memory>

enum class PictureFormat { kUnknown, kBmp, kPng, kJpeg, kGif, kTiff, kPnm, kTga, kPsd };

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
