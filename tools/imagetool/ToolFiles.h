// imagetool's picture files: the format of an input by its signature
// (formats/Formats.h), BMP through the image library, the others through
// their decoders a band of rows at a time; the output's format by its
// extension, BMP through SaveBMP, the others through their encoders a band
// at a time. Every output replaces its target atomically.
#ifndef TOOLS_IMAGETOOL_TOOLFILES_H
#define TOOLS_IMAGETOOL_TOOLFILES_H

#include "Transparency.h"
#include "formats/Formats.h"

#include <Image.h>
#include <ImageFile.h>

#include <memory>
#include <string>
#include <vector>

enum class OutputFormat { kNone, kBmp, kPng, kJpeg, kTga, kTiff, kPnm };

// The format of an output name, by its extension (case ignored).
OutputFormat OutputFormatFor(const std::string& name);

class Progress;
class CBmpBandWriter;
class FileSink;

// Reads the picture in the file into image (which is not created) as
// s_formatRGB. False with the reason in words in *pWhy ("cannot open ...:
// No such file or directory", "not an image file", "truncated",
// "unsupported BMP compression 4", "Radiance HDR images are not read"...),
// from the decoder of the format the file's signature names. Only regular
// files are read: a folder or a FIFO is refused at once. A picture with
// alpha (PNG, GIF, TGA, PSD, BMP bit fields) is flattened onto *pBackground
// when given, else its alpha is dropped and *pWarning says so; *pWarning is
// "" otherwise. Pictures over CImage::GetMaxDecodedPixels() pixels are
// refused where the format's pixels can outnumber its bytes.
bool ReadPicture(const char* name, CImage* image, const Background* pBackground, std::string* pWarning,
                 std::string* pWhy);

// The same from the file's bytes.
bool ReadPictureBytes(const unsigned char* pFile, size_t nBytes, CImage* image, const Background* pBackground,
                      std::string* pWarning, std::string* pWhy);

// Writes image to name in format (quality: JPEG only, 1..100). False with
// the encoder's reason (a picture the format cannot hold is refused before
// any work) or the system's in *pWhy; the previous file, if any, is then
// untouched. The rows written are counted into *pProgress (may be null).
bool WritePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                  std::string* pWhy);

// A picture written in full to a temporary file, not yet under its name:
// Commit gives it the name (false with the system's reason); destroyed
// uncommitted, it leaves the previous file as it was. A run with several
// outputs prepares them all, then commits them.
class PictureOutput {
public:
    PictureOutput();
    ~PictureOutput();
    PictureOutput(const PictureOutput&) = delete;
    PictureOutput& operator=(const PictureOutput&) = delete;
    bool Commit(std::string* pWhy);

private:
    friend bool PreparePicture(const char*, CImage&, OutputFormat, int, Progress*, PictureOutput*, std::string*);
    std::unique_ptr<CBmpBandWriter> m_bmp;
    std::unique_ptr<FileSink> m_sink;
};

// WritePicture up to the commit, into *pOutput; false with the reason.
bool PreparePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                    PictureOutput* pOutput, std::string* pWhy);

// Writes bytes to name, replacing it atomically; false with the reason.
bool WriteBytes(const char* name, const std::vector<unsigned char>& bytes, std::string* pWhy);

// The parts the streamed path (Streaming.h) shares: a format's decoder (null
// for BMP, which the library reads) and encoder (null for BMP).
std::unique_ptr<PictureDecoder> MakeDecoder(PictureFormat format, ByteSource& source);
std::unique_ptr<PictureEncoder> MakeEncoder(OutputFormat format, ByteSink& sink, int quality);
// s_formatRGB with unpadded rows: the bytes can be copied as they are.
bool IsPlainRgb(const CImage& image);

// An encoder's bytes into a CFileWriter, opened at the first write, so that
// a refusal at Begin leaves nothing behind.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const char* name);
    bool Write(const void* p, size_t n) override;
    // A regular file's writer places bytes anywhere in what was written.
    bool CanWriteAt() const override;
    bool WriteAt(uint64_t offset, const void* p, size_t n) override;
    bool Written();                     // every byte is in the temporary file (opened even for none)
    bool Commit();
    void Discard();                     // the target untouched; later writes fail
    int Error() const { return m_file.Error(); }

private:
    // The file is opened at the first write (nothing is made for a picture
    // refused before it), even by the const query; false once opening failed.
    bool Opened() const;

    const char* m_name;
    mutable CFileWriter m_file;
    mutable bool m_bOpen = false, m_bFailed = false;
};

#endif
