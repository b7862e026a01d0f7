// ImageStream.h - pictures larger than memory: files read and written a band
// of rows at a time, and the filters, thresholds and conversions run band by
// band with the bytes of the whole-image members.
//
// Contract
// - A band is a CImage of the picture's width holding consecutive storage
//   rows: row 0 is the picture's bottom row, as in Image.h.
// - Readers read regular files only, with positioned reads: any band, in
//   any order, one call at a time. Open refuses what the whole-file loader
//   refuses; a band the file no longer holds (it shrank) fails with errno
//   set, and no row is made up.
// - Writers take bands in the order of the file's rows (GetOrder: BMP and
//   raw bottom row first, PPF top row first; a BMP writer may be opened to
//   take them top row first). The target is replaced as
//   CImage's saves replace it (ImageFile.h): only by a Commit after every
//   row was written. Their bytes equal SaveBMP's, SavePPF's, SaveRaw's.
// - CBandPipeline runs its steps over each band plus as many rows above and
//   below as its steps need (one per 3 x 3 filter or conversion), so the
//   result equals the whole-image members run in the same order. Each step
//   splits its rows over the worker pool, and the next band is read and the
//   last one written on a thread of its own meanwhile.
//
// Sections (banner -> source file under src/)
//   [READ]      CBandReader, BMP, PPF, raw            io/ImageStreamIo.cpp
//   [WRITE]     CBandWriter, BMP, PPF, raw            io/ImageStreamIo.cpp
//   [PIPELINE]  CBandPipeline                         ops/ImageBandOps.cpp
#ifndef IMAGELIB_IMAGE_STREAM_H
#define IMAGELIB_IMAGE_STREAM_H

#include "Image.h"
#include "ImageExport.h"

#include <memory>
#include <string>
#include <vector>

namespace imagelib_detail {
class FileReader;
class FileWriter;
struct AnyBmpLayout;
}

// The order of a file's rows: the order a writer takes bands in.
enum t_band_order { BANDS_BOTTOM_UP = 0, BANDS_TOP_DOWN = 1 };

// ===========================================================================
// [READ] Band readers                                  io/ImageStreamIo.cpp
// ===========================================================================

class IMAGELIB_API CBandReader {
public:
    virtual ~CBandReader();
    CBandReader(const CBandReader&) = delete;
    CBandReader& operator=(const CBandReader&) = delete;

    bool IsOpen() const { return m_bOpen; }
    UINT GetWidth() const { return m_width; }
    UINT GetHeight() const { return m_height; }
    pixelFormat GetFormat() const { return m_format; }  // the whole-file loader's
    // Storage rows y0 .. y0 + nRows - 1 into band, (re)created as GetWidth()
    // x nRows in GetFormat() unless it is so already. False (errno set) on a
    // read error or a file that ends first. Needs y0 + nRows <= GetHeight().
    bool ReadBand(UINT y0, UINT nRows, CImage& band);

protected:
    CBandReader();
    virtual bool ReadRows(UINT y0, UINT nRows, CImage& band) = 0;
    void Close();

    std::unique_ptr<imagelib_detail::FileReader> m_file;
    bool m_bOpen;
    UINT m_width;
    UINT m_height;
    pixelFormat m_format;
    std::vector<BYTE> m_scratch;    // a band's file bytes
};

// Every BMP LoadAnyBMP reads, in s_formatRGB. Uncompressed files are read by
// band (top-down ones from their end); RLE files cannot be, and are loaded
// whole at Open (IsWhole()).
class IMAGELIB_API CBmpBandReader : public CBandReader {
public:
    CBmpBandReader();
    ~CBmpBandReader() override;
    bool Open(const char* name);
    // Why Open refused the file, as CImage::AnyBMPRefusal words it; empty
    // after a system error (errno) or an accepted file.
    const char* Refusal() const { return m_refusal.c_str(); }
    bool IsWhole() const { return m_whole.IsCreated(); }

private:
    bool ReadRows(UINT y0, UINT nRows, CImage& band) override;

    std::unique_ptr<imagelib_detail::AnyBmpLayout> m_layout;
    std::string m_refusal;
    CImage m_whole;                 // an RLE file's picture
};

// A PPF file as LoadPPF reads it (a 24-bit HLS band).
class IMAGELIB_API CPPFBandReader : public CBandReader {
public:
    bool Open(const char* name);

private:
    bool ReadRows(UINT y0, UINT nRows, CImage& band) override;
    unsigned long long m_pixelOffset = 0;
};

// A raw dump of a width x height picture in format, as LoadRaw reads it into
// such an image: a shorter file is refused.
class IMAGELIB_API CRawBandReader : public CBandReader {
public:
    bool Open(const char* name, UINT width, UINT height, pixelFormat format);

private:
    bool ReadRows(UINT y0, UINT nRows, CImage& band) override;
};

// ===========================================================================
// [WRITE] Band writers                                 io/ImageStreamIo.cpp
// ===========================================================================

class IMAGELIB_API CBandWriter {
public:
    virtual ~CBandWriter();                     // uncommitted: discarded
    CBandWriter(const CBandWriter&) = delete;
    CBandWriter& operator=(const CBandWriter&) = delete;

    t_band_order GetOrder() const { return m_order; }
    UINT GetWidth() const { return m_width; }
    UINT GetHeight() const { return m_height; }
    UINT GetRowsWritten() const { return m_nWritten; }
    // The next nRows rows in GetOrder(): storage rows first .. first + nRows
    // - 1 of band, which has GetWidth() columns. False (Error() set) once a
    // write failed. More rows than the picture has stop the program; a
    // pixel kind the save cannot convert throws, as the save does.
    bool WriteBand(CImage& band, UINT first, UINT nRows);
    bool WriteBand(CImage& band) { return WriteBand(band, 0, band.GetHeight()); }
    // Every row written: the file takes its name. Otherwise, or on a failed
    // write, false and the target untouched (EIO for missing rows).
    bool Commit();
    void Discard();
    int Error() const { return m_error; }

protected:
    CBandWriter(t_band_order order);
    bool OpenFile(const char* name, UINT width, UINT height, unsigned long long nBytes);
    virtual bool WriteRows(CImage& band, UINT first, UINT nRows) = 0;

    std::unique_ptr<imagelib_detail::FileWriter> m_file;
    t_band_order m_order;
    UINT m_width;
    UINT m_height;
    UINT m_nWritten;
    int m_error;
};

// SaveBMP's file: 24 bits, from any band SaveBMP saves.
class IMAGELIB_API CBmpBandWriter : public CBandWriter {
public:
    CBmpBandWriter();
    bool Open(const char* name, UINT width, UINT height);   // false: too large for the headers
    // The same taking bands in order: BANDS_TOP_DOWN places each band's
    // rows where the file holds them, so it needs a regular file (false
    // with ESPIPE otherwise, nothing left behind).
    bool Open(const char* name, UINT width, UINT height, t_band_order order);

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override;
};

// SavePPF's file, top row first.
class IMAGELIB_API CPPFBandWriter : public CBandWriter {
public:
    CPPFBandWriter();
    bool Open(const char* name, UINT width, UINT height);

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override;
};

// SaveRaw's file: the storage bytes of bands in format (another stops the program).
class IMAGELIB_API CRawBandWriter : public CBandWriter {
public:
    CRawBandWriter();
    bool Open(const char* name, UINT width, UINT height, pixelFormat format);

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override;
    pixelFormat m_format;
};

// ===========================================================================
// [PIPELINE] Whole-image operations over bands          ops/ImageBandOps.cpp
// ===========================================================================

class IMAGELIB_API CBandPipeline {
public:
    CBandPipeline();
    ~CBandPipeline();
    CBandPipeline(const CBandPipeline&) = delete;
    CBandPipeline& operator=(const CBandPipeline&) = delete;

    // Steps, run in the order added; each returns *this.
    // A 3 x 3 member (Smooth, Average, Sharpen8, Sharpen4, Laplacian8,
    // Laplacian4, VertEdge, HorzEdge, Prewitt, Sobel) or SymmetryH; any
    // other member stops the program.
    CBandPipeline& Filter(void (CImage::*member)());
    CBandPipeline& ThresholdBW(BWValue threshold, BWValue lowValue, BWValue highValue);
    CBandPipeline& ThresholdRGB(RGBValue threshold, RGBValue lowValue, RGBValue highValue);
    // Create(width, height, format, picture) at the picture's own size (its
    // nearest-neighbour row and column choice included).
    CBandPipeline& Convert(pixelFormat format);

    // Rows beyond a band, on either side, that its steps read.
    UINT GetHalo() const { return m_halo; }
    // Every row of in, through the steps, into out (then committed), bands
    // of nBandRows rows (0: about 8 MiB of them) in out's order. The
    // pictures' sizes must match. False when a read, a write or the commit
    // failed (the target then untouched); errno says why.
    bool Run(CBandReader& in, CBandWriter& out, UINT nBandRows);

    // The steps on window, storage rows y0 .. y0 + window height - 1 of a
    // picture of height rows: those rows more than GetHalo() from the
    // window's edges (or at the picture's edges) come out as the whole
    // picture's would. window may be replaced by a converted image.
    void Apply(CImage& window, UINT y0, UINT height);

private:
    struct Step;
    std::vector<Step> m_steps;
    UINT m_halo;
};

#endif  // IMAGELIB_IMAGE_STREAM_H
