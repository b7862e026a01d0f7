// imagetool's encoders: PNG, JPEG and TGA files in memory from r, g, b rows,
// top row first. Each appends the whole file to *pOut; false when the
// encoder fails.
#ifndef TOOLS_IMAGETOOL_STBWRITE_H
#define TOOLS_IMAGETOOL_STBWRITE_H

#include <string>
#include <vector>

class Progress;

// Counts the rows deflated into *pProgress (may be null) as "writing name".
bool EncodePng(const unsigned char* rgb, int width, int height, const std::string& name, Progress* pProgress,
               std::vector<unsigned char>* pOut);
bool EncodeJpeg(const unsigned char* rgb, int width, int height, int quality, std::vector<unsigned char>* pOut);
bool EncodeTga(const unsigned char* rgb, int width, int height, std::vector<unsigned char>* pOut);

#endif
