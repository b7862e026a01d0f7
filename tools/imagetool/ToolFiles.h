// imagetool's picture files: reading BMP (every common variant, through the
// image library) and PNG, JPEG, GIF, TGA, PNM, PSD (through stb_image);
// writing BMP (SaveBMP) and PNG, JPEG, TGA (stb_image_write), chosen by the
// output's extension. Every output replaces its target atomically.
#ifndef TOOLS_IMAGETOOL_TOOLFILES_H
#define TOOLS_IMAGETOOL_TOOLFILES_H

#include "Transparency.h"

#include <Image.h>

#include <string>
#include <vector>

enum class OutputFormat { kNone, kBmp, kPng, kJpeg, kTga };

// The format of an output name, by its extension (case ignored).
OutputFormat OutputFormatFor(const std::string& name);

class Progress;
class CFileWriter;

// Reads the picture in the file into image (which is not created) as
// s_formatRGB. False with the reason in words in *pWhy ("cannot open ...:
// No such file or directory", "not an image file", "truncated",
// "unsupported BMP compression 4"...). Only regular files are read: a
// folder or a FIFO is refused at once. A picture with alpha (PNG, GIF, TGA,
// PSD) is flattened onto *pBackground when given, else its alpha is dropped
// and *pWarning says so (ApplyTransparency); *pWarning is "" otherwise.
bool ReadPicture(const char* name, CImage* image, const Background* pBackground, std::string* pWarning,
                 std::string* pWhy);

// Writes image to name in format (quality: JPEG only, 1..100). False with
// the system's reason in *pWhy; the previous file, if any, is then untouched.
// A PNG counts its compressed rows into *pProgress (may be null).
bool WritePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                  std::string* pWhy);

// WritePicture's bytes into file (open, not committed), so that a run with
// several outputs commits them together once every one is complete. False
// with the reason in *pWhy (the file is then to be discarded).
bool WritePictureInto(CFileWriter& file, const char* name, CImage& image, OutputFormat format, int quality,
                      Progress* pProgress, std::string* pWhy);

// Writes bytes to name, replacing it atomically; false with the reason.
bool WriteBytes(const char* name, const std::vector<unsigned char>& bytes, std::string* pWhy);

#endif
