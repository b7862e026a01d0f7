// The JPEG decoder and encoder (formats/Jpeg.cpp): every colour space written
// by libjpeg itself or by ImageMagick, round trips, truncation at every byte,
// damaged data, the pixel limit and the encoder's limits.
#include "CodecTesting.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <cstdlib>

namespace {

// ----- fixtures written by libjpeg

struct JpegFixture {
    // Under the default 2x2 luma sampling an MCU covers 16 x 16 pixels, so 16 rows fill one
    // exactly, while 24 columns leave the second MCU of the row half padding.
    uint32_t width = 24;
    uint32_t height = 16;
    J_COLOR_SPACE in = JCS_RGB;       // the samples' space
    J_COLOR_SPACE stored = JCS_YCbCr; // the file's
    int lumaH = 2, lumaV = 2;         // the first component's sampling factors
    bool bProgressive = false;
    bool bAdobe = true;               // an Adobe marker (CMYK, YCCK)
    int quality = 95;
    // Interleaved, top row first and without padding: the writer steps by width * Components(in)
    // bytes, so at least height times that many must be here.
    Bytes samples;
};

// Asked for input spaces only, which are grey, RGB and CMYK in these fixtures; whatever is neither
// grey nor CMYK counts as three.
int Components(J_COLOR_SPACE space) {
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

Bytes WriteWithLibjpeg(const JpegFixture& f) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);   // a fixture that cannot be written ends the test program
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and enlarges it as
    // needed. The pointer and size are final only after jpeg_finish_compress, and the buffer
    // belongs to the caller, who must free it.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = Components(f.in);
    cinfo.in_color_space = f.in;
    // The order of the setup calls matters. The defaults depend on in_color_space, so that is set
    // first; jpeg_set_colorspace then resets the sampling factors and the Adobe flag, so the
    // fixture's own values have to follow it or they would be lost.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, f.stored);
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = f.lumaH;
    cinfo.comp_info[0].v_samp_factor = f.lumaV;
    cinfo.write_Adobe_marker = f.bAdobe;
    // The scan script depends on the number of components and on the file's colour space, so it
    // can be built only after jpeg_set_colorspace.
    if (f.bProgressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(f.width) * cinfo.input_components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the row.
        // The cast is there because JSAMPROW is not const; the compressor only reads the samples.
        JSAMPROW row = const_cast<unsigned char*>(f.samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied before the free below: jpeg_destroy_compress releases libjpeg's own memory but not
    // the buffer of jpeg_mem_dest.
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

// Smooth samples (JPEG keeps them within a few levels) and the RGBA the
// decoder must give for them: grey as it is, CMYK as inks (stored inverted
// where an Adobe marker says so).
JpegFixture MakeFixture(J_COLOR_SPACE in, J_COLOR_SPACE stored, int lumaH, int lumaV, bool bAdobe, Bytes* pExpected) {
    JpegFixture f;
    f.in = in;
    f.stored = stored;
    f.lumaH = lumaH;
    f.lumaV = lumaV;
    f.bAdobe = bAdobe;
    const int n = Components(in);
    pExpected->clear();
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            // The slopes keep every sample within a byte at 24 x 16: v[0] ends at 20 + 23 * 8 =
            // 204, v[1] at 180, v[2] falls to 220 - 92 - 30 = 98 and v[3] rises to 90 + 69 + 60 =
            // 219. A larger fixture would wrap in the cast below and put hard edges into the
            // smooth picture.
            const int v[4] = {static_cast<int>(20 + x * 8), static_cast<int>(30 + y * 10),
                              static_cast<int>(220 - x * 4 - y * 2), static_cast<int>(90 + x * 3 + y * 4)};
            for (int c = 0; c < n; ++c) f.samples.push_back(static_cast<unsigned char>(v[c]));
            int r, g, b;
            if (n == 1) {
                r = g = b = v[0];
            } else if (n == 3) {
                r = v[0], g = v[1], b = v[2];
            } else if (bAdobe) {
                // Inverted inks: 255 is no ink, so each sample is already the light let through
                // and is scaled by K. At (0, 0) the samples 20, 30, 220, 90 give 20 * 90 / 255 =
                // 7, then 10 and 77.
                r = v[0] * v[3] / 255, g = v[1] * v[3] / 255, b = v[2] * v[3] / 255;
            } else {
                // Plain inks: 255 is full ink, so both factors are turned round first. The same
                // samples 20, 30, 220, 90 now give 235 * 165 / 255 = 152, then 145 and 22, far
                // enough from the inverted reading that a mix-up cannot pass the tolerance of 10.
                r = (255 - v[0]) * (255 - v[3]) / 255, g = (255 - v[1]) * (255 - v[3]) / 255,
                b = (255 - v[2]) * (255 - v[3]) / 255;
            }
            pExpected->insert(pExpected->end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                                 static_cast<unsigned char>(b), 255});
        }
    }
    return f;
}

// The largest difference of r, g, b and a between two RGBA pictures.
int MaxDifference(const Bytes& a, const Bytes& b) {
    // 256 is more than two bytes can differ by, so pictures of unequal size fail whatever bound
    // the caller sets.
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Peak signal-to-noise ratio of r, g, b, in dB, of RGBA against RGB.
double Psnr(const Bytes& rgb, const Bytes& rgba) {
    double sum = 0;
    // Walks by pixel because the strides differ, 3 bytes against 4; alpha is left out. rgba must
    // hold at least as many pixels as rgb.
    for (size_t p = 0; p < rgb.size() / 3; ++p) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[p * 3 + c]) - rgba[p * 4 + c];
            sum += d * d;
        }
    }
    // The mean is taken over all samples, not pixels: a mean square error of 1 gives about 48.1
    // dB. The floor of 1e-9 avoids a division by zero for identical pictures, which come out at
    // about 138 dB.
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / rgb.size(), 1e-9));
}

// The default band of 5 rows does not line up with JPEG's 8-row blocks, so the encoder has to
// carry rows over between calls. A failed encode is reported but does not stop the caller, which
// then gets whatever bytes reached the sink.
Bytes EncodeOurs(uint32_t width, uint32_t height, const Bytes& rgb, int quality, uint32_t band = 5) {
    VectorSink sink;
    std::unique_ptr<PictureEncoder> encoder = MakeJpegEncoder(sink, quality);
    std::string why;
    EXPECT_TRUE(EncodeAll(*encoder, width, height, rgb, band, &why)) << why;
    return sink.bytes;
}

// The offset of the first marker FF code, or 0.
size_t FindMarker(const Bytes& jpeg, unsigned char code) {
    // Starts behind the two bytes of SOI, which is also why 0 can stand for "not found". The bound
    // keeps the marker and its length field inside the file.
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (jpeg[at] != 0xFF) return 0;
        if (jpeg[at + 1] == code) return at;
        // A segment's length counts its own two bytes but not the marker's, hence the extra 2: a
        // JFIF segment of length 16 at offset 2 leads to offset 20. This works for header segments
        // only, since the entropy-coded data after SOS has no length to step over.
        at += 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
    }
    return 0;
}

// The frame header: FFC0 (baseline) or FFC2 (progressive).
size_t FindFrame(const Bytes& jpeg) {
    const size_t baseline = FindMarker(jpeg, 0xC0);
    return baseline ? baseline : FindMarker(jpeg, 0xC2);
}

void SetSize(Bytes* jpeg, uint16_t width, uint16_t height) {
    // From the marker on, the frame header holds the length at 2, the sample precision at 4, the
    // height at 5, the width at 7 and the component count at 9, with the high byte first. Height
    // comes before width. Only the header changes, so the scan data still describes the old size.
    const size_t sof = FindFrame(*jpeg);
    ASSERT_NE(sof, 0u);
    (*jpeg)[sof + 5] = static_cast<unsigned char>(height >> 8);
    (*jpeg)[sof + 6] = static_cast<unsigned char>(height);
    (*jpeg)[sof + 7] = static_cast<unsigned char>(width >> 8);
    (*jpeg)[sof + 8] = static_cast<unsigned char>(width);
}

// ----- decoding

TEST(JpegDecoder, EveryColourSpaceGivesRgb) {
    struct Case {
        const char* name;
        J_COLOR_SPACE in, stored;
        int lumaH, lumaV;
        bool bAdobe;
    } cases[] = {
        {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1, false},
        {"YCbCr 4:2:0", JCS_RGB, JCS_YCbCr, 2, 2, false},
        {"YCbCr 4:2:2", JCS_RGB, JCS_YCbCr, 2, 1, false},
        {"YCbCr 4:4:4", JCS_RGB, JCS_YCbCr, 1, 1, false},
        {"RGB", JCS_RGB, JCS_RGB, 1, 1, false},
        {"CMYK, Adobe's inverted inks", JCS_CMYK, JCS_CMYK, 1, 1, true},
        {"YCCK, Adobe's inverted inks", JCS_CMYK, JCS_YCCK, 2, 2, true},
        {"CMYK without an Adobe marker", JCS_CMYK, JCS_CMYK, 1, 1, false},
    };
    for (const Case& c : cases) {
        for (bool bProgressive : {false, true}) {
            Bytes expected;
            JpegFixture f = MakeFixture(c.in, c.stored, c.lumaH, c.lumaV, c.bAdobe, &expected);
            f.bProgressive = bProgressive;
            const Bytes file = WriteWithLibjpeg(f);
            Bytes first;
            // Five does not divide 16, so that run ends in a short band: 5, 5, 5 and 1 rows.
            for (uint32_t band : {1u, 5u, f.height}) {
                SCOPED_TRACE(std::string(c.name) + (bProgressive ? " progressive" : "") + ", bands of " +
                             std::to_string(band));
                const Decoded d = DecodeAll(MakeJpegDecoder, file, band);
                ASSERT_TRUE(d.ok) << d.why;
                EXPECT_EQ(d.info.width, f.width);
                EXPECT_EQ(d.info.height, f.height);
                EXPECT_FALSE(d.info.bAlpha);
                EXPECT_LE(MaxDifference(d.rgba, expected), 10);  // alpha exact: 255
                // The single-row run comes first and serves as the reference for the other two,
                // which must match it exactly and not just within the tolerance.
                if (first.empty()) first = d.rgba;
                EXPECT_EQ(d.rgba, first);                        // bands change nothing
            }
        }
    }
}

// What ImageMagick writes decodes to what ImageMagick decodes.
TEST(JpegDecoder, ReadsWhatImageMagickWrites) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const uint32_t w = 40, h = 30;
    const Bytes rgb = PhotoLike(w, h, 0);
    // A binary PPM is this text header followed by the raw RGB rows, which is the layout PhotoLike
    // already returns.
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes file(ppm.begin(), ppm.end());
    file.insert(file.end(), rgb.begin(), rgb.end());
    const std::string in = ScratchFile("in.ppm");
    ASSERT_TRUE(WriteFile(in, file));
    for (const char* args : {"-quality 92", "-colorspace Gray", "-colorspace CMYK", "-interlace JPEG",
                             "-sampling-factor 4:2:2"}) {
        SCOPED_TRACE(args);
        const std::string jpg = ScratchFile("out.jpg"), raw = ScratchFile("out.rgb");
        ASSERT_TRUE(Convert(in + " " + args + " " + jpg));
        // Converting to sRGB makes the grey and CMYK files come out as three bytes a pixel as
        // well, which WithOpaqueAlpha relies on.
        ASSERT_TRUE(Convert(jpg + " -colorspace sRGB -depth 8 rgb:" + raw));
        const Decoded d = DecodeAll(MakeJpegDecoder, ReadFile(jpg), 7);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_LE(MaxDifference(d.rgba, WithOpaqueAlpha(ReadFile(raw))), 1);
    }
}

// Each prefix of a file fails as "truncated"; rows delivered before the end
// are the file's own, and two runs leave the same bytes.
TEST(JpegDecoder, EveryTruncationFailsAndDeliversOnlyRealRows) {
    Bytes ignored;
    JpegFixture progressive = MakeFixture(JCS_RGB, JCS_YCbCr, 2, 2, false, &ignored);
    progressive.bProgressive = true;
    const Bytes files[] = {EncodeOurs(24, 32, PhotoLike(24, 32, 30), 75), WriteWithLibjpeg(progressive)};
    for (const Bytes& file : files) {
        const Decoded whole = DecodeAll(MakeJpegDecoder, file, 2);
        ASSERT_TRUE(whole.ok) << whole.why;
        const size_t stride = static_cast<size_t>(whole.info.width) * 4;
        for (size_t n = 0; n < file.size(); ++n) {
            const Bytes prefix(file.begin(), file.begin() + n);
            const Decoded d = DecodeAll(MakeJpegDecoder, prefix, 2);
            ASSERT_FALSE(d.ok) << "a prefix of " << n << " of " << file.size() << " bytes decoded";
            // DecodeAll prefills the picture with the same byte each time and the whole buffer is
            // compared, so rows of a failed band count too: leftover memory copied there could
            // show up as a difference.
            ASSERT_EQ(DecodeAll(MakeJpegDecoder, prefix, 2).rgba, d.rgba) << "two runs differ at " << n << " bytes";
            ASSERT_EQ(d.why, "truncated") << n << " bytes";
            // Only rows of successful calls are compared. If ReadInfo already failed, rows is 0
            // and the range is empty.
            ASSERT_TRUE(std::equal(d.rgba.begin(), d.rgba.begin() + d.rows * stride, whole.rgba.begin()))
                << n << " bytes";
        }
    }
}

TEST(JpegDecoder, DamagedDataFailsWithLibjpegsReason) {
    const Bytes good = EncodeOurs(48, 32, PhotoLike(48, 32, 20), 80);
    ASSERT_TRUE(DecodeAll(MakeJpegDecoder, good, 8).ok);
    const size_t sof = FindFrame(good);
    const size_t sos = FindMarker(good, 0xDA);
    ASSERT_NE(sof, 0u);
    ASSERT_NE(sos, 0u);
    // Halfway between the SOS marker and the end of the file.
    const size_t scan = (sos + good.size()) / 2;   // inside the entropy-coded data
    struct Case {
        const char* name;
        size_t at;
        Bytes bytes;       // written at `at`
        const char* why;   // the reason, or its start when `bPrefix`
        bool bPrefix;
    } cases[] = {
        {"no SOI", 0, {0x00}, "damaged image data (Not a JPEG file: starts with 0x00 0xd8)", false},
        {"12-bit samples", sof + 4, {12}, "damaged image data (Unsupported JPEG data precision 12)", false},
        {"a restart marker inside the scan", scan, {0xFF, 0xD5}, "damaged image data (Corrupt JPEG data", true},
        {"no components", sof + 9, {0}, "damaged image data (", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        // Overwrites in place, so the length stays the same and the other offsets taken from the
        // good file remain valid.
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + c.at);
        const Decoded d = DecodeAll(MakeJpegDecoder, file, 8);
        EXPECT_FALSE(d.ok);
        if (c.bPrefix) {
            // rfind from position 0 can match only at the very start, which makes this a prefix
            // test.
            EXPECT_EQ(d.why.rfind(c.why, 0), 0u) << d.why;
        } else {
            EXPECT_EQ(d.why, c.why);
        }
    }
}

// The limit is checked from the header, before libjpeg allocates for the
// picture (a progressive one of 60000 x 60000 would take 21 GB of
// coefficients).
TEST(JpegDecoder, PixelLimitIsCheckedBeforeDecompressionStarts) {
    const Bytes small = EncodeOurs(20, 10, PhotoLike(20, 10, 10), 90);
    Bytes ignored;
    JpegFixture progressive = MakeFixture(JCS_RGB, JCS_YCbCr, 2, 2, false, &ignored);
    progressive.bProgressive = true;
    Bytes huge = WriteWithLibjpeg(progressive);
    SetSize(&huge, 60000, 60000);
    // The limit itself is still allowed: 20 x 10 is 200 pixels, refused at 199 and read at 200,
    // while 0 switches the check off. 60000 x 60000 is 3600000000, one over the last limit and
    // beyond a signed 32-bit integer, so the product has to be computed in a wider type.
    struct Case {
        const Bytes* file;
        unsigned long long limit;
        const char* why;   // "" when ReadInfo succeeds
    } cases[] = {
        {&small, 199, "image too large (20 x 10; the limit is 199 pixels, see --max-pixels)"},
        {&small, 200, ""},
        {&small, 0, ""},
        {&huge, 1ull << 28, "image too large (60000 x 60000; the limit is 268435456 pixels, see --max-pixels)"},
        {&huge, 3599999999ull, "image too large (60000 x 60000; the limit is 3599999999 pixels, see --max-pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        PixelLimitScope limit(c.limit);
        MemorySource source(c.file->data(), c.file->size());
        std::unique_ptr<PictureDecoder> decoder = MakeJpegDecoder(source);
        PictureInfo info;
        std::string why;
        EXPECT_EQ(decoder->ReadInfo(&info, &why), *c.why == 0);
        EXPECT_EQ(why, c.why);
    }
}

TEST(JpegDecoder, CallsOutOfOrderFail) {
    // The 19 rows are asked for as 0, 2, 17 and 0, and one more must fail. As 19 is not a multiple
    // of 8, the last block row is partly padding that must not be handed out.
    ExpectCallOrderChecked(MakeJpegDecoder, EncodeOurs(4, 19, PhotoLike(4, 19, 0), 90));
}

// ----- encoding

// Sampling factors of the first component of our files' frame header.
int LumaSampling(const Bytes& jpeg) {
    const size_t sof = FindFrame(jpeg);
    // The component entries start at offset 10 with an id; the byte after it packs the horizontal
    // factor in the high four bits and the vertical one in the low four.
    return sof ? jpeg[sof + 11] : -1;
}

TEST(JpegEncoder, RoundTripsCloselyAtTheQualityAsked) {
    const uint32_t w = 64, h = 48;
    const Bytes rgb = PhotoLike(w, h, 0);
    // Kept in rising order of quality, because the size check in the loop compares each file with
    // the one before. The pair 90 and 91 pins the point where the encoder changes from 4:2:0 to
    // 4:4:4.
    struct Case {
        int quality;
        uint32_t band;
        double minPsnr;
        int sampling;   // 0x22: 4:2:0, 0x11: 4:4:4
    } cases[] = {
        {10, 48, 24, 0x22},
        {75, 1, 32, 0x22},
        {90, 7, 34, 0x22},
        {91, 7, 38, 0x11},
        {100, 16, 42, 0x11},
    };
    const bool bConvert = HaveConvert();
    size_t lastSize = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality));
        const Bytes file = EncodeOurs(w, h, rgb, c.quality, c.band);
        EXPECT_GT(file.size(), lastSize);   // more quality, more bytes
        lastSize = file.size();
        EXPECT_EQ(LumaSampling(file), c.sampling);
        const Decoded d = DecodeAll(MakeJpegDecoder, file, 5);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_EQ(d.info.width, w);
        EXPECT_EQ(d.info.height, h);
        EXPECT_GE(Psnr(rgb, d.rgba), c.minPsnr);
        // An independent decoder must agree on our files too; without ImageMagick the other checks
        // still run.
        if (bConvert) {
            const std::string jpg = ScratchFile("ours.jpg"), raw = ScratchFile("ours.rgb");
            ASSERT_TRUE(WriteFile(jpg, file));
            ASSERT_TRUE(Convert(jpg + " -depth 8 rgb:" + raw));
            EXPECT_LE(MaxDifference(d.rgba, WithOpaqueAlpha(ReadFile(raw))), 1);
        }
    }
}

TEST(JpegEncoder, BeginChecksTheFormatsLimitsAndTheQuality) {
    struct Case {
        uint32_t width, height;
        int quality;
        const char* why;   // "" when Begin succeeds
    } cases[] = {
        {65500, 1, 90, ""},
        {1, 65500, 90, ""},
        {65501, 1, 90, "too large for a JPEG file (65501 x 1; at most 65500 x 65500)"},
        {1, 65536, 90, "too large for a JPEG file (1 x 65536; at most 65500 x 65500)"},
        {27000, 27000, 90, ""},
        {70000, 70000, 90, "too large for a JPEG file (70000 x 70000; at most 65500 x 65500)"},
        {0, 3, 90, "too small for a JPEG file (0 x 3)"},
        {3, 3, 0, "JPEG quality 0 is not from 1 to 100"},
        {3, 3, 101, "JPEG quality 101 is not from 1 to 100"},
        {3, 3, 1, ""},
        {3, 3, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.quality));
        VectorSink sink;
        // The factory has no way to report an error, so a bad quality surfaces only in Begin.
        std::unique_ptr<PictureEncoder> encoder = MakeJpegEncoder(sink, c.quality);
        std::string why;
        EXPECT_EQ(encoder->Begin(c.width, c.height, &why), *c.why == 0);
        EXPECT_EQ(why, c.why);
    }
}

// A sink that fails at any point fails the encoder there, for good; bytes
// reach the sink while rows come, not only at the end.
TEST(JpegEncoder, AFailingSinkFailsTheEncode) {
    const uint32_t w = 800, h = 600;
    const Bytes rgb = PhotoLike(w, h, 60);
    const size_t full = EncodeOurs(w, h, rgb, 95).size();
    // The file must exceed 196608 bytes, so that a sink filled at half of it overflows while rows
    // are still coming, unless the encoder holds back a very large part of its output.
    ASSERT_GT(full, size_t(3) << 16);
    for (size_t limit : {size_t(0), size_t(100), full / 2, full - 1}) {
        SCOPED_TRACE("the sink takes " + std::to_string(limit) + " of " + std::to_string(full) + " bytes");
        VectorSink sink(limit);
        std::unique_ptr<PictureEncoder> encoder = MakeJpegEncoder(sink, 95);
        std::string why;
        ASSERT_TRUE(encoder->Begin(w, h, &why)) << why;
        bool ok = true;
        uint32_t y = 0;
        // 600 is a multiple of 10, so the fixed count never reads past the last row.
        for (; ok && y < h; y += 10) ok = encoder->WriteRows(rgb.data() + static_cast<size_t>(y) * w * 3, 10, &why);
        // With room for all but one byte the failure may come as late as Finish, so only the
        // smaller limits must already stop the rows.
        if (limit <= full / 2) {
            EXPECT_FALSE(ok) << "the rows went through";
        }
        if (ok) ok = encoder->Finish(&why);
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, "write failed");
        why.clear();
        // The reason is cleared first, so the text checked next has to come from this second call:
        // a failed encoder must keep reporting its failure.
        EXPECT_FALSE(encoder->Finish(&why));
        EXPECT_EQ(why, "write failed");
    }
}

TEST(JpegEncoder, RowsMustMatchTheHeight) {
    const Bytes rgb = PhotoLike(4, 3, 0);
    VectorSink sink;
    std::unique_ptr<PictureEncoder> encoder = MakeJpegEncoder(sink, 90);
    std::string why;
    ASSERT_TRUE(encoder->Begin(4, 3, &why)) << why;
    ASSERT_TRUE(encoder->WriteRows(rgb.data(), 2, &why)) << why;
    // Two rows are in, so two more would make four of three; the whole call is refused.
    EXPECT_FALSE(encoder->WriteRows(rgb.data(), 2, &why));
    EXPECT_EQ(why, "more rows than the picture has");

    VectorSink other;
    std::unique_ptr<PictureEncoder> second = MakeJpegEncoder(other, 90);
    ASSERT_TRUE(second->Begin(4, 3, &why)) << why;
    EXPECT_FALSE(second->Finish(&why));
    EXPECT_EQ(why, "Finish before the last row");
}

}  // namespace
