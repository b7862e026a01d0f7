// Image.h - packed-pixel images, colour conversions, files, drawing, filters
// and blob labelling. No OpenGL here: see Texture.h for texture objects.
//
// Contract
// - Coordinates: x from 0 at the left column, y from 0 at the TOP row.
// - Storage: rows bottom row first, no gaps; each pixel takes bpp/8 bytes
//   holding its packed value most significant byte first. Under
//   CImage::s_formatRGB a pixel is the bytes b, g, r (the 24-bit BMP layout).
// - Components are 0..255 (MAX_VALUE) on every path.
// - Three kinds of failure:
//   * bool results for outside input and object state (files, Create, Copy);
//   * preconditions (programming errors) stop the program with
//     "file:line: function: Assertion 'condition' failed." - always on;
//   * pixel access to an uncreated image or through a conversion the library
//     does not offer throws the message as a const char*.
// - Buffers handed to the caller (GetOpenGLTexture) are new[]: free with
//   delete[]. Images handed to the caller (GetImage, Sobel2) are new: delete.
// - CImage is not copyable by value: use Copy or Create(origen).
// - Files: a failed load leaves the image as it was (a new image stays not
//   created); loads allocate no more than the file holds. Saves replace a
//   regular file atomically (temporary file in its folder, renamed over it;
//   its mode kept, a link's target replaced), so a failed save leaves the
//   old file; a file the process may not write fails with EACCES, and the
//   other hard links of a replaced file keep the old content; pipes and
//   devices are written directly. Write errors
//   (EPIPE included, without SIGPIPE) give false with errno set. Saves do
//   not wait for the disk unless SetDurableSaves(true) (then the file and
//   its folder are flushed before the save returns).
// - Grey (PIXEL_BW) images: the filters, ThresholdBW, AnalizeBW, the texture
//   export (as g, g, g), raw files and Get/SetPixelBW take them; the other
//   accessors, Clear, shapes, Print, ThresholdRGB, SaveBMP and SavePPF throw.
//
// - Threads: different objects may be used from different threads at once;
//   one object (CImage, CBlobGroup) from two threads at once may not. The
//   worker pool ([THREADS]) starts at the first operation large enough to
//   split; SetThreadCount(1) ends its workers, and exit ends them too.
//
// Sections (banner -> source file under src/, folders by layer)
//   [VALUES]    value types, formats, constants      core/ImageColours.cpp
//   [STORAGE]   life cycle, packing, GetMethod        core/Image.cpp
//   [THREADS]   worker threads, SIMD target           platform/ImagePool.cpp,
//                                                       platform/ImageSimd.cpp
//   [CONVERT]   colour-space conversions              convert/ImageConvert.cpp
//   [PIXEL]     typed pixel access                    core/ImagePixel.cpp
//   [FILES]     BMP, any BMP, raw, PPF                io/ImageBmp.cpp, io/ImageBmpAny.cpp,
//                                                       io/ImageRaw.cpp
//   [TEXBYTES]  OpenGL texture byte export            gl/ImageGLExport.cpp
//   [DRAW]      Clear and shapes                      ops/ImageDraw.cpp
//   [FONT]      8x8 font printing                     ops/ImageFont.cpp, ops/ImageFontData.cpp
//   [FILTER]    3x3 kernels, thresholds, hue fold     ops/ImageFilter.cpp, ops/ImageThreshold.cpp
//   [BLOB]      CBlob, CBlobGroup                     ops/ImageBlob.cpp
//   CTexture (Texture.h, library imagelib::gl)        gl/Texture.cpp
#ifndef IMAGELIB_IMAGE_H
#define IMAGELIB_IMAGE_H

#include "ImageExport.h"
#include "ImageVersion.h"

#include <cstddef>
#include <cstdint>

typedef unsigned char BYTE;
typedef unsigned int UINT;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;

// ===========================================================================
// [VALUES] Pixel values, formats and constants
// ===========================================================================

typedef unsigned int PIXEL_TYPE;        // a whole packed pixel: at most 32 bits
const unsigned int MAX_BITS = 16;       // widest channel a format may declare
const unsigned int MAX_VALUE = 255;     // largest component value
const unsigned int HIGH_BIT = 128;      // top bit of a component

typedef unsigned int BWValue;           // one grey level

struct IMAGELIB_API RGBValue {
    unsigned int r, g, b;

    constexpr RGBValue() : r(0), g(0), b(0) {}
    constexpr RGBValue(unsigned int red, unsigned int green, unsigned int blue)
        : r(red), g(green), b(blue) {}
    constexpr RGBValue(const RGBValue& rgb) : r(rgb.r), g(rgb.g), b(rgb.b) {}
    RGBValue operator=(RGBValue rgb);   // returns a copy of the assigned value
    bool operator==(RGBValue rgb) const;

    // Per-component absolute difference |a.c - b.c|.
    static RGBValue Distance(RGBValue a, RGBValue b);

    // 99 named colours, in declaration order.
    static const RGBValue white, black, red, green, blue, magenta, cyan, yellow,
        aquamarine, bakerschocolate, blueviolet, brass, brightgold, brown, bronze,
        bronzeii, cadetblue, coolcopper, copper, coral, cornflowerblue, darkbrown,
        darkgreen, darkgreencopper, darkolivegreen, darkorchid, darkpurple,
        darkslateblue, darkslategrey, darktan, darkturquoise, darkwood, dimgrey,
        dustyrose, feldspar, firebrick, forestgreen, gold, goldenrod, grey,
        greencopper, greenyellow, huntergreen, indianred, khaki, lightblue,
        lightgrey, lightsteelblue, lightwood, limegreen, mandarianorange, maroon,
        mediumaquamarine, mediumblue, mediumforestgreen, mediumgoldenrod,
        mediumorchid, mediumseagreen, mediumslateblue, mediumspringgreen,
        mediumturquoise, mediumvioletred, mediumwood, midnightblue, navyblue,
        neonblue, neonpink, newmidnightblue, newtan, oldgold, orange, orangered,
        orchid, palegreen, pink, plum, quartz, richblue, salmon, scarlet,
        seagreen, semisweetchocolate, sienna, silver, skyblue, slateblue,
        spicypink, springgreen, steelblue, summersky, tan, thistle, turquoise,
        verydarkbrown, verylightgrey, violet, violetred, wheat, yellowgreen;
};

struct IMAGELIB_API HLSValue {
    unsigned int h, l, s;               // note: member order h, l, s

    constexpr HLSValue() : h(0), l(0), s(0) {}
    constexpr HLSValue(unsigned int hue, unsigned int light, unsigned int sat)
        : h(hue), l(light), s(sat) {}
    constexpr HLSValue(const HLSValue& hls) : h(hls.h), l(hls.l), s(hls.s) {}
    HLSValue operator=(HLSValue hls);   // returns a copy of the assigned value

    // h: distance on the 256-step hue circle, min(|a.h - b.h|, 256 - |a.h - b.h|);
    // l, s: absolute differences.
    static HLSValue Distance(HLSValue a, HLSValue b);
};

struct IMAGELIB_API YUVValue {
    unsigned int y, u, v;               // u: red difference, v: blue difference

    constexpr YUVValue() : y(0), u(0), v(0) {}
    constexpr YUVValue(unsigned int luma, unsigned int cu, unsigned int cv)
        : y(luma), u(cu), v(cv) {}
    constexpr YUVValue(const YUVValue& yuv) : y(yuv.y), u(yuv.u), v(yuv.v) {}
    YUVValue& operator=(const YUVValue&) = default;
};

enum t_pixel { PIXEL_BW = 0, PIXEL_RGB = 1, PIXEL_YUV = 2, PIXEL_HLS = 3 };

enum t_method {
    NO_FAST_METHOD = 0,
    BGR_24_BITS = 1,    // RGB, masks r 0xFF g 0xFF00 b 0xFF0000
    HLS_24_BITS = 2,    // HLS, masks h 0xFF0000 l 0xFF00 s 0xFF; bytes s, l, h
    GRAY_8_BITS = 3,    // grey, mask 0xFF, 8 bits
    GRAY_16_BITS = 4    // grey, mask 0xFFFF, 16 bits
};

// A packed pixel format. Masks select bits of the packed pixel value; the
// *Bits fields are channel widths. The four views share the same six words
// (word 1 is the rgb view's g and the bw view's bwBits).
struct pixelFormat {
    unsigned int bpp;                   // 8, 16, 24 or 32
    t_pixel pixel;
    union {
        struct { unsigned int r, g, b, rBits, gBits, bBits; } rgb;
        struct { unsigned int h, s, l, hBits, sBits, lBits; } hls;
        struct { unsigned int y, u, v, yBits, uBits, vBits; } yuv;
        struct { unsigned int bw, bwBits; } bw;
    };
    unsigned int highBit;               // 1 << (bpp - 1), set by Create
};

// ===========================================================================
// CImage
// ===========================================================================

struct CImageTestAccess;                // tests reach the private engines
namespace imagelib_detail { class PixelCodec; }

class IMAGELIB_API CImage {
public:
    // -----------------------------------------------------------------------
    // [STORAGE] Life cycle and packed storage                core/Image.cpp
    // -----------------------------------------------------------------------
    static const pixelFormat s_formatRGB;   // 24-bit RGB, bytes b, g, r

    CImage();
    ~CImage();
    CImage(const CImage&) = delete;             // would free one buffer twice
    CImage& operator=(const CImage&) = delete;

    void Destroy();                                     // keeps size and format
    bool Create(UINT width, UINT height, pixelFormat format);  // bytes uninitialised; sides <= INT_MAX
    bool Create(CImage& origen);                        // same size, format, pixels
    bool Create(UINT width, UINT height, pixelFormat format, CImage& origen); // resample
    bool Copy(CImage& origen);                          // reuses the buffer when sizes match

    unsigned int GetValue(UINT x, UINT y);              // packed pixel value
    void SetValue(unsigned int value, UINT x, UINT y);
    unsigned int GetResult(unsigned int nMascara, unsigned int nResult, UINT nTotalBits, UINT nBits);
    unsigned int SetResult(unsigned int nMascara, unsigned int& nValue, UINT nTotalBits, UINT nBits);
    // Channel code to component: bit replication up to 8 bits; for wider
    // channels the top 8 bits (nValue >> (nBits - 8)).
    static unsigned int Expand(unsigned int nValue, UINT nBits);

    static t_method GetMethod(pixelFormat format);
    static unsigned int GetMaxBits();                   // MAX_BITS

    // -----------------------------------------------------------------------
    // [THREADS] Whole-image operations (filters, thresholds, Clear, texture
    // export, BMP and PPF pixel coding, resampling) split their rows over a
    // pool of worker threads, with the same result as on one thread. The
    // pool starts on first use; the environment variable IMAGELIB_THREADS
    // gives the starting count (unset or 0: every hardware thread). Small
    // images stay on the calling thread. The workers live until
    // SetThreadCount(1) or exit; a forked child starts a pool of its own.
    //                                 platform/ImagePool.cpp, platform/ImageSimd.cpp
    // -----------------------------------------------------------------------
    // 0: all hardware threads; 1: calling thread only; at most 256. Called
    // from code that runs inside a split operation (on any of its threads),
    // the count applies from the next operation started outside one.
    static void SetThreadCount(unsigned n);
    static unsigned GetThreadCount();           // the count in effect, at least 1
    // The vector instruction set in use ("scalar", "sse4", "avx2", "avx512",
    // "neon", "sve", "wasm"): the best this processor runs, at most
    // IMAGELIB_SIMD's (read at first use; an unknown or unavailable name
    // warns on stderr and is ignored).
    static const char* GetSimdTarget();

    pixelFormat GetFormat() const { return m_format; }
    UINT GetWidth() const { return m_width; }
    UINT GetHeight() const { return m_height; }
    bool IsCreated() const { return m_bCreated; }
    BYTE* GetData() { return m_pData; }                 // the pixel storage
    const BYTE* GetData() const { return m_pData; }
    size_t GetDataSize() const;                         // bytes of pixel storage

    // -----------------------------------------------------------------------
    // [CONVERT] Colour-space conversions (pure)    convert/ImageConvert.cpp
    // -----------------------------------------------------------------------
    static BWValue RGBtoBW(RGBValue rgb);               // (r + g + b) / 3
    static BWValue HLStoBW(HLSValue hls);               // l
    static BWValue YUVtoBW(YUVValue yuv);               // y
    static RGBValue BWtoRGB(BWValue value);
    static HLSValue BWtoHLS(BWValue value);
    static YUVValue BWtoYUV(BWValue value);
    static HLSValue RGBtoHLS(RGBValue rgb);             // 256 hue steps per turn
    static RGBValue HLStoRGB(HLSValue value);           // 255 steps; h taken modulo 255
    static YUVValue RGBtoYUV(RGBValue value);
    static RGBValue YUVtoRGB(YUVValue value);
    static YUVValue HLStoYUV(HLSValue value);
    static HLSValue YUVtoHLS(YUVValue value);

    // -----------------------------------------------------------------------
    // [PIXEL] Typed pixel access                        core/ImagePixel.cpp
    // Writers return what the matching reader reads right after the write.
    // -----------------------------------------------------------------------
    RGBValue GetPixelRGB(int x, int y);
    RGBValue SetPixelRGB(int x, int y, RGBValue value);
    HLSValue GetPixelHLS(int x, int y);
    HLSValue SetPixelHLS(int x, int y, HLSValue value);
    YUVValue GetPixelYUV(int x, int y);
    YUVValue SetPixelYUV(int x, int y, YUVValue value);
    BWValue GetPixelBW(int x, int y);
    BWValue SetPixelBW(int x, int y, BWValue value);

    // -----------------------------------------------------------------------
    // [FILES] BMP                                           io/ImageBmp.cpp
    // -----------------------------------------------------------------------
    struct tagBMFILEHEADER {
        WORD bfType; DWORD bfSize; WORD bfReserved1; WORD bfReserved2; DWORD bfOffBits;
    };
    struct tagBMINFOHEADER {
        DWORD biSize; LONG biWidth; LONG biHeight; WORD biPlanes; WORD biBitCount;
        DWORD biCompression; DWORD biSizeImage; LONG biXPelsPerMeter;
        LONG biYPelsPerMeter; DWORD biClrUsed; DWORD biClrImportant;
    };
    struct tagRGB_QUAD { BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved; };
    struct tagBMINFO { tagBMINFOHEADER bmiHeader; tagRGB_QUAD bmiColors[1]; };
    static const DWORD BM_RGB = 0;                      // uncompressed

    // Into a created image: another size gives false (image unchanged); not 24 bpp stops the program.
    bool LoadBMP(const char* name);
    // pBitmap: the file's bytes from offset 14 on; nBytes: how many there are.
    bool LoadBMPMemory(BYTE* pBitmap, DWORD bfOffBits, size_t nBytes);
    bool SaveBMP(const char* name);                     // 24-bit, false on any I/O error
    static void SetDurableSaves(bool bDurable);         // all saves flush file and folder to disk; process-wide, off by default

    // -----------------------------------------------------------------------
    // [FILES] Any common BMP variant                     io/ImageBmpAny.cpp
    // Uncompressed 1/4/8/16 (5-5-5)/24/32 bits, RLE8, RLE4, bit fields 16/32,
    // top-down rows, OS/2 and V4/V5 headers; alpha ignored. Creates the image
    // in s_formatRGB, or fills an existing s_formatRGB image of the file's
    // size. A refused file leaves the image as it was. Only regular files
    // are opened (a FIFO is refused without waiting).
    // -----------------------------------------------------------------------
    bool LoadAnyBMP(const char* name);
    bool LoadAnyBMPMemory(const BYTE* pFile, size_t nBytes);   // the whole file
    // Why LoadAnyBMPMemory refuses these bytes ("truncated", "unsupported BMP
    // compression 4", ...), or null when it reads them into a new image. The
    // text stays valid until the next call on the same thread.
    static const char* AnyBMPRefusal(const BYTE* pFile, size_t nBytes);
    // Decoders whose pictures can be larger than their files (RLE BMP here,
    // and the compressed formats of imagetool) refuse more pixels than this
    // before they allocate. Process-wide; 2^28 by default; 0: no limit.
    static void SetMaxDecodedPixels(unsigned long long nPixels);
    static unsigned long long GetMaxDecodedPixels();
private:
    // LoadBMP, LoadBMPMemory: checks an existing image against the file's
    // size and depth, or creates it in s_formatRGB.
    bool PrepareBMPTarget(UINT width, UINT height);
public:

    // -----------------------------------------------------------------------
    // [FILES] Raw dump and PPF (HLS bytes)                  io/ImageRaw.cpp
    // -----------------------------------------------------------------------
    bool SaveRaw(const char* name);     // the whole pixel storage
    bool LoadRaw(const char* name);     // into an image of the right size
    bool SavePPF(const char* name);
    bool LoadPPF(const char* name);     // creates a 24-bit HLS image

    // -----------------------------------------------------------------------
    // [TEXBYTES] OpenGL texture bytes: r, g, b per texel,
    // bottom row first, nearest-neighbour resampled      gl/ImageGLExport.cpp
    // -----------------------------------------------------------------------
    BYTE* GetOpenGLTexture(int width, int height);      // new[]
    BYTE* GetOpenGLTexture(int iSize);                  // new[]
    void GetOpenGLTexture(int width, int height, BYTE* pBuffer);
    void GetOpenGLTexture(int iSize, BYTE* pBuffer);

    // -----------------------------------------------------------------------
    // [DRAW] Clear and shapes; shapes clip silently       ops/ImageDraw.cpp
    // Only the samples that can land in the image are visited; a
    // coordinate or size that is not finite draws nothing.
    // -----------------------------------------------------------------------
    void Clear(RGBValue rgb);
    void DrawLine(float x1, float y1, float x2, float y2, RGBValue rgb);
    void DrawRectangle(float x1, float y1, float x2, float y2, RGBValue rgb);
    void DrawFillRectangle(float x1, float y1, float x2, float y2, RGBValue rgb);
    void DrawCircle(float x, float y, float radius, RGBValue rgb);
    void DrawFillCircle(float x, float y, float radius, RGBValue rgb);
    // angulo: radians, turning +x toward +y (clockwise, y down); minor along x, mayor along y before it.
    void DrawEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb);
    void DrawFillEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb);

    // -----------------------------------------------------------------------
    // [FONT] 8x8 font                  ops/ImageFont.cpp, ops/ImageFontData.cpp
    // -----------------------------------------------------------------------
    // printf-style; text past 4095 characters is cut. posx, posy >= 0.
    // (posx, posy): the first cell's top-left pixel; glyph pixels past the right or bottom edge are
    // clipped, one at a negative position stops the program (SetPixelRGB's range check).
    void Print(int posx, int posy, const char* fmt, RGBValue rgb, ...);
    bool CreateTexto();                 // 640 x 480 font sample sheet

    // -----------------------------------------------------------------------
    // [FILTER] 3x3 kernels, thresholds, hue fold
    //   ops/ImageFilter.cpp, ops/ImageFilterFast.cpp (byte paths),
//   ops/ImageThreshold.cpp, ops/ImagePackedThreshold.cpp (packed pixels)
    // Borders are kept; images under 3 x 3 and YUV images are left unchanged.
    // Each channel: sum in long double, divided, truncated toward zero to
    // int32. A zero divisor gives +inf, -inf or (0 / 0) NaN; NaN becomes 0
    // and results beyond int32 saturate to INT32_MIN / INT32_MAX, as does the
    // sum of two kernels; |INT32_MIN| is INT32_MAX. Then the flags apply.
    // -----------------------------------------------------------------------
    // Fixed underlying type: any int is a valid value, and every value other
    // than COMBINATION_MAX sums.
    enum t_mode_combination : int { COMBINATION_SUM = 0, COMBINATION_MAX = 1 };

    void Smooth();      // 1 2 1 / 2 4 2 / 1 2 1, / 16
    void Average();     // all 1, / 9
    void Sharpen8();    // -1 around 9
    void Sharpen4();    // 0 -1 0 / -1 5 -1 / 0 -1 0
    void Laplacian8();  // -1 around 8
    void Laplacian4();  // 0 -1 0 / -1 4 -1 / 0 -1 0
    void VertEdge();    // |-2 0 2 in each row|
    void HorzEdge();    // |-2 -2 -2 / 0 0 0 / 2 2 2|
    void Prewitt();     // (|1 1 1 / 0 0 0 / -1 -1 -1| + |-1 0 1 in each row|) / 2
    void Sobel();       // (|1 2 1 / 0 / -1 -2 -1| + |-1 0 1 / -2 0 2 / -1 0 1|) / 2
    // A new image (caller deletes) holding Sobel of a copy of this image,
    // which is left unchanged; null when this image is not created.
    CImage* Sobel2();

    // Point operations, in place, column by column through the typed accessors.
    // Black and white from colour: ThresholdBW (grey (r + g + b) / 3 on an
    // RGB image, written back as grey); ThresholdRGB cuts each channel
    // apart, so its result has up to eight colours.
    void ThresholdRGB(RGBValue threshold, RGBValue lowValue, RGBValue highValue); // c < t.c: low.c
    void ThresholdBW(BWValue threshold, BWValue lowValue, BWValue highValue);     // v < t: low; any image kind
    void SymmetryH();   // HLS only: h > 128 becomes 256 - h

private:
    friend struct CImageTestAccess;

    void MultiplyByMatrix(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate);
    void MultiplyByMatrixRGB(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate);
    void MultiplyByMatrixHLS(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate);
    void MultiplyByMatrixBW(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate);
    void MultiplyByTwoMatrix(float* fMatrix1, float fDivide1, bool bAbsolute1,
                             float* fMatrix2, float fDivide2, bool bAbsolute2,
                             float fDivideTotal, t_mode_combination mCombination, bool bSaturate);
    void MultiplyByTwoMatrixRGB(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                float* fMatrix2, float fDivide2, bool bAbsolute2,
                                float fDivideTotal, t_mode_combination mCombination, bool bSaturate);
    void MultiplyByTwoMatrixHLS(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                float* fMatrix2, float fDivide2, bool bAbsolute2,
                                float fDivideTotal, t_mode_combination mCombination, bool bSaturate);
    void MultiplyByTwoMatrixBW(float* fMatrix1, float fDivide1, bool bAbsolute1,
                               float* fMatrix2, float fDivide2, bool bAbsolute2,
                               float fDivideTotal, t_mode_combination mCombination, bool bSaturate);

    pixelFormat m_format;
    UINT m_width;
    UINT m_height;
    bool m_bCreated;
    BYTE* m_pData;
    t_method m_method;                  // unused: GetMethod is evaluated per access
    void* m_matriz;                     // unused
    // The codec of m_format, looked up whenever m_format is set, so that the
    // pixel accessors need no lookup; null when the format has none.
    const imagelib_detail::PixelCodec* m_pCodec;
};

// ===========================================================================
// [BLOB] Connected regions of an image read as grey        ops/ImageBlob.cpp
// ===========================================================================

// AnalizeBW labels the 8-connected regions of the pixels whose grey value
// reaches the threshold. A new label opens at a pixel with no labelled
// neighbour above or to its left; touching regions join under the largest of
// their labels, so a region keeps the largest label made inside it (labels
// are not renumbered). Regions smaller than iMinArea are erased from the map.
// After an analysis the record list holds one CBlob per region found (area:
// pixel count; center: mean x, mean y), Get(0) being the smallest label;
// earlier records are dropped. Erased regions keep their records: filter by
// area. Add puts a record in front of the list; Get(n) needs n < GetNumBlobs()
// and takes constant time (an analysis's records are kept compact, half a
// CBlob each, until a Get reaches their block of 4096). AnalizeBW and
// GetImage split their work over the worker pool's threads (SetThreadCount);
// labels, counts, records and the image do not depend on the thread count.
// An image without pixels is analysed without allocating or visiting
// anything. On top of the label map an analysis needs at most about as much
// again while it runs, on the worst image too (isolated dots: a quarter of
// the pixels are regions).

struct CBlobGroupTestAccess;            // tests reach the label map

class IMAGELIB_API CBlob {
public:
    // Floats, as the records have always been: area is a whole pixel count
    // (exact up to 2^24 pixels), center a mean.
    struct { float x, y; } center;      // mean column, mean row of its pixels (y from the top row)
    float area;                         // pixels in the region

    CBlob();                            // center and area 0
    virtual ~CBlob();
    CBlob(const CBlob& other);
    CBlob& operator=(const CBlob& other);
};

class IMAGELIB_API CBlobGroup {
public:
    CBlobGroup();
    virtual ~CBlobGroup();
    CBlobGroup(const CBlobGroup&) = delete;
    CBlobGroup& operator=(const CBlobGroup&) = delete;

    void Add(CBlob& blob);              // in front of the list
    CBlob& Get(UINT n);                 // 0 is the front; n < GetNumBlobs()
    // Records in the list (an int, never negative: compare after a cast to
    // UINT for Get). It counts the regions the area filter erased too: those
    // of the iMinArea wanted are the records with area >= iMinArea.
    int GetNumBlobs();
    // Throws "No existe la funcion de conversion a BW" for YUV and HLS images.
    void AnalizeBW(CImage& image, BWValue threshold, int iMinArea);
    CImage* GetImage();                 // label L as grey L * 255 / last label; caller deletes
    // The label of pixel (x, y) after AnalizeBW: 0 for the background, for
    // erased regions and outside the image.
    int GetLabel(UINT x, UINT y);

private:
    friend struct CBlobGroupTestAccess;

    // Single-pixel labelling against the map as it stands (ConvertClass
    // rescans rows 0..m_y). AnalizeBW makes the same labels from runs, in
    // strips joined at their borders and an equivalence forest
    // (ImageBlobScan), and writes the map once at the end.
    int GetClass(UINT x, UINT y);       // 0 outside the map
    int GetFriendClass(UINT x, UINT y); // largest label of the 8 neighbours
    void SetClass(UINT x, UINT y);
    void ConvertClass(int fromClass, int toClass);

    void FreeBlobs();
    size_t RecordCount() const;         // records held (tests)

    struct t_records;                   // the list's nodes, in blocks
    struct t_workspace;                 // map and labelling buffers kept between analyses

    // The label map, row-major: m_pClass16 while every label fits 16 bits
    // (half the memory to fault in and write), else m_pClass.
    void WidenMap();

    UINT m_nNumBlobs;
    int* m_pClass;
    unsigned short* m_pClass16;
    UINT m_ancho;
    UINT m_alto;
    bool m_bAnalyzed;
    int m_iLastClass;
    UINT m_x;
    UINT m_y;
    t_records* m_pRecords;
    t_workspace* m_pWork;
};

#endif // IMAGELIB_IMAGE_H
