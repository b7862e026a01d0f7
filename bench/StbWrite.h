// The stb_image_write encoders imagetool used before its own formats, kept
// as the codec benchmark's reference: PNG, JPEG and TGA files in memory from
// r, g, b rows, top row first. Each appends the whole file to *pOut; false
// when the encoder fails.
#ifndef BENCH_STBWRITE_H
#define BENCH_STBWRITE_H

#include <string>
#include <vector>

class Progress;

// Counts the rows deflated into *pProgress (may be null) as "writing name".
bool EncodePng(const unsigned char* rgb, int width, int height, const std::string& name, Progress* pProgress,
               std::vector<unsigned char>* pOut);
bool EncodeJpeg(const unsigned char* rgb, int width, int height, int quality, std::vector<unsigned char>* pOut);
bool EncodeTga(const unsigned char* rgb, int width, int height, std::vector<unsigned char>* pOut);

#endif
