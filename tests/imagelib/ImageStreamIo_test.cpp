// Band readers and writers against the whole-file loaders and savers: every
// BMP variant's bands equal LoadAnyBMP's rows in any band order, refusals
// are the loader's, short files fail at Open or at the band they lack, and
// writers give the savers' bytes and commit only a complete picture.
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestFormats.h"

#include <ImageStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace test_formats;

namespace {

// Entry 0 is (1, 255, 3) and entry 1 is (14, 248, 8). The arithmetic is in size_t, so from i = 37
// on 255 - i * 7 wraps round instead of going negative.
std::vector<RGBValue> Palette(size_t n) {
    std::vector<RGBValue> p;
    for (size_t i = 0; i < n; ++i) p.push_back(RGBValue(i * 13 + 1, 255 - i * 7, i * 5 + 3));
    return p;
}

// One kind of BMP file, in the header's own terms. The tables here give masks only with
// compression 3, and a headerSize of 12 marks the OS/2 header.
struct Variant {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    bool bTopDown;
    uint32_t headerSize;
};

// The same seed gives the same pixels, so a failing case can be built again. Callers may change
// the recipe afterwards: nothing is turned into file bytes until BuildAnyBmp.
AnyBmpRecipe RecipeOf(const Variant& v, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    AnyBmpRecipe r;
    r.headerSize = v.headerSize;
    r.width = w;
    // A negative height in the header is how a BMP says its rows run from the top down. The pixel
    // count below still uses the positive h.
    r.height = v.bTopDown ? -h : h;
    r.bitCount = v.bits;
    r.compression = v.compression;
    r.masks = v.masks;
    // The palette is as long as the range the codes are drawn from (8 bits: 256 entries, codes 0
    // to 255), so no pixel points past its end.
    if (v.bits <= 8) r.palette = Palette(size_t(1) << v.bits);
    std::vector<uint32_t> codes(size_t(w) * h);
    for (uint32_t& c : codes) c = v.bits <= 8 ? rng() % (1u << v.bits) : static_cast<uint32_t>(rng());
    r.data = PackBmpRows(codes, w, h, v.bits);
    return r;
}

// Bands of every size in an order that jumps about (last band first, then
// from the bottom), gathered into one picture.
std::vector<BYTE> GatherBands(CBandReader& reader, UINT nBand) {
    const UINT h = reader.GetHeight();
    // Rows are taken to lie in memory without padding: 5 pixels of 24 bits make 15 bytes. The
    // copies below rely on this for the bands and for the gathered picture alike.
    const size_t rowBytes = size_t(reader.GetWidth()) * (reader.GetFormat().bpp / 8);
    std::vector<BYTE> all(rowBytes * h);
    std::vector<UINT> starts;
    for (UINT y = 0; y < h; y += nBand) starts.push_back(y);
    // With 9 rows in bands of 4 the starts 0, 4, 8 become 8, 0, 4, so the reader has to go
    // forwards and back. The picture needs at least one row, since end() - 1 must name an element.
    std::rotate(starts.begin(), starts.end() - 1, starts.end());
    // One image serves all the bands, so ReadBand has to fit it to each height: in the example
    // above 1 row, then 4.
    CImage band;
    for (UINT y0 : starts) {
        // The last band is cut to the rows left: start 8 of 9 rows with bands of 4 gives 1.
        const UINT n = std::min(nBand, h - y0);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(reader.ReadBand(y0, n, band));
        EXPECT_EQ(band.GetHeight(), n);
        std::memcpy(all.data() + y0 * rowBytes, band.GetData(), n * rowBytes);
    }
    return all;
}

// The reference is the picture LoadAnyBMP makes of the same file, so the test needs no pixel
// decoding of its own.
TEST(BmpBandReader, EveryVariantGivesLoadAnyBMPsRows) {
    const std::vector<Variant> variants = {
        {"1 bit", 1, 0, {}, false, 40},
        {"4 bits", 4, 0, {}, false, 40},
        {"8 bits", 8, 0, {}, false, 40},
        {"8 bits OS/2", 8, 0, {}, false, 12},
        {"16 bits 5-5-5", 16, 0, {}, false, 40},
        {"16 bits 5-6-5 fields", 16, 3, {0xF800, 0x07E0, 0x001F}, false, 40},
        {"24 bits", 24, 0, {}, false, 40},
        {"24 bits top-down", 24, 0, {}, true, 40},
        {"24 bits V5", 24, 0, {}, false, 124},
        {"32 bits", 32, 0, {}, false, 40},
        {"32 bits fields top-down", 32, 3, {0xFF000000u, 0x00FF0000, 0x0000FF00}, true, 40},
        {"8 bits top-down", 8, 0, {}, true, 40},
    };
    const std::string path = ScratchFile("variant.bmp");
    // The widths vary how a stored row ends. At 24 bits they need 1, 3, 1 and 2 bytes of padding
    // to reach a multiple of four; at 1 bit the first three end inside the first byte and 18 ends
    // inside the third.
    for (const Variant& v : variants)
        for (int w : {1, 3, 5, 18}) {
            const int h = 9;
            ASSERT_TRUE(WriteFileBytes(path, BuildAnyBmp(RecipeOf(v, w, h, w + v.bits))));
            CImage whole;
            ASSERT_TRUE(whole.LoadAnyBMP(path.c_str())) << v.name;
            CBmpBandReader reader;
            ASSERT_TRUE(reader.Open(path.c_str())) << v.name << ": " << reader.Refusal();
            EXPECT_FALSE(reader.IsWhole());
            EXPECT_EQ(reader.GetWidth(), UINT(w));
            EXPECT_EQ(reader.GetHeight(), UINT(h));
            const std::vector<BYTE> expected(whole.GetData(), whole.GetData() + whole.GetDataSize());
            // Bands of 2 and 4 leave a last band of one row, and 9 takes the picture in one read.
            // The same reader serves all four sizes, so nothing may depend on where the last read
            // stopped.
            for (UINT nBand : {1u, 2u, 4u, 9u})
                EXPECT_TRUE(GatherBands(reader, nBand) == expected) << v.name << " width " << w << " band " << nBand;
        }
}

// Run-length rows differ in length (here 4 bytes, then 6), so where a row starts cannot be worked
// out from its number. IsWhole tells this case from the ones read band by band.
TEST(BmpBandReader, RleFilesAreReadWhole) {
    AnyBmpRecipe r;
    r.width = 4;
    r.height = 3;
    r.bitCount = 8;
    r.compression = 1;
    r.palette = Palette(16);
    // Decoded, the rows are 1 1 1 1, then 5 5 6 6, then 7 7 7 7, the first being the picture's
    // bottom row.
    r.data = {4, 1, 0, 0, 2, 5, 2, 6, 0, 0, 4, 7, 0, 1};    // runs, end of line, end of bitmap
    const std::string path = ScratchFile("rle.bmp");
    ASSERT_TRUE(WriteFileBytes(path, BuildAnyBmp(r)));
    CImage whole;
    ASSERT_TRUE(whole.LoadAnyBMP(path.c_str()));
    CBmpBandReader reader;
    ASSERT_TRUE(reader.Open(path.c_str())) << reader.Refusal();
    EXPECT_TRUE(reader.IsWhole());
    EXPECT_TRUE(GatherBands(reader, 2) == std::vector<BYTE>(whole.GetData(), whole.GetData() + whole.GetDataSize()));
}

// Open refuses what LoadAnyBMP refuses, in AnyBMPRefusal's words.
TEST(BmpBandReader, RefusesWhatLoadAnyBMPRefuses) {
    Variant v24{"24", 24, 0, {}, false, 40};
    std::vector<std::vector<BYTE>> files;
    std::vector<BYTE> good = BuildAnyBmp(RecipeOf(v24, 5, 4, 1));
    // A stored row is 15 bytes of pixels and 1 of padding, so dropping 2 bytes loses a pixel byte
    // and not just padding.
    files.push_back(std::vector<BYTE>(good.begin(), good.end() - 2));          // last row short
    // That is the 14 byte file header and 16 of the 40 bytes of the info header.
    files.push_back(std::vector<BYTE>(good.begin(), good.begin() + 30));       // header short
    std::vector<BYTE> notBmp = good;
    notBmp[0] = 'X';
    files.push_back(notBmp);
    AnyBmpRecipe r2 = RecipeOf(v24, 4, 4, 2);
    // Only the header field changes: the rows stay packed for 24 bits, so the depth itself has to
    // cause the refusal. The compression case below works the same way.
    r2.bitCount = 2;
    files.push_back(BuildAnyBmp(r2));                                          // unsupported depth
    AnyBmpRecipe rc = RecipeOf(v24, 4, 4, 3);
    rc.compression = 4;
    files.push_back(BuildAnyBmp(rc));                                          // unsupported compression
    AnyBmpRecipe rle = RecipeOf(Variant{"rle", 8, 1, {}, false, 40}, 4, 4, 4);
    // This replaces the rows RecipeOf packed. It holds one run of four pixels and an end of line,
    // so three of the four rows are missing and no end of bitmap follows.
    rle.data = {4, 1, 0, 0};                                                   // stream ends inside the picture
    files.push_back(BuildAnyBmp(rle));
    const std::string path = ScratchFile("bad.bmp");
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(WriteFileBytes(path, files[i]));
        const char* why = CImage::AnyBMPRefusal(files[i].data(), files[i].size());
        // A null here means the loader accepts the file. Stopping at once also keeps the string
        // below from being built from a null pointer.
        ASSERT_NE(why, nullptr) << "file " << i;
        const std::string expected = why;
        // A new reader for each file, so the words checked cannot be left over from the file
        // before.
        CBmpBandReader reader;
        EXPECT_FALSE(reader.Open(path.c_str())) << "file " << i;
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(std::string(reader.Refusal()), expected) << "file " << i;
    }
}

// Header and palette bytes changed at random, in files longer than the head
// the reader parses: it accepts exactly what LoadAnyBMPMemory accepts (RLE
// files read whole), with the same words, and then gives its rows.
TEST(BmpBandReader, MutatedHeadsAreJudgedAsTheWholeFileIs) {
    const std::vector<Variant> variants = {
        {"8 bits", 8, 0, {}, false, 40},  {"24 bits V5", 24, 0, {}, false, 124},
        {"16 bits fields", 16, 3, {0xF800, 0x07E0, 0x001F}, true, 40}, {"4 bits OS/2", 4, 0, {}, false, 12},
        {"32 bits V4", 32, 0, {}, false, 108}};
    // The fixed seed makes every run try the same files. All variants draw from this one
    // generator, so adding a variant or changing the number of trials changes the files of the
    // variants after it.
    std::mt19937 rng(99);
    const std::string path = ScratchFile("mutated.bmp");
    int nAccepted = 0;
    for (const Variant& v : variants) {
        const std::vector<BYTE> good = BuildAnyBmp(RecipeOf(v, 61, 47, v.bits));
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<BYTE> file = good;
            const int nChanges = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < nChanges; ++i) {
                // The range covers the 14 byte file header, the info header and 64 bytes more. For
                // the 8 bit variant those 64 bytes are the first 16 palette entries; for the V5
                // one, which has no palette, they are pixels.
                const size_t at = rng() % std::min<size_t>(file.size(), 14 + v.headerSize + 64);
                // Half the changes put in a random byte, the other half flip a single bit, which
                // keeps the value close to a valid one.
                file[at] = rng() % 2 ? static_cast<BYTE>(rng()) : static_cast<BYTE>(file[at] ^ (1u << (rng() % 8)));
            }
            ASSERT_TRUE(WriteFileBytes(path, file));
            const char* why = CImage::AnyBMPRefusal(file.data(), file.size());
            CBmpBandReader reader;
            const bool bOpen = reader.Open(path.c_str());
            ASSERT_EQ(bOpen, why == nullptr) << v.name << " trial " << trial << ": " << (why ? why : reader.Refusal());
            if (!bOpen) {
                EXPECT_EQ(std::string(reader.Refusal()), std::string(why)) << v.name << " trial " << trial;
                continue;
            }
            ++nAccepted;
            // A change may alter the size or depth and still be accepted, so the expected rows
            // come from loading the changed bytes, not from the variant.
            CImage whole;
            ASSERT_TRUE(whole.LoadAnyBMPMemory(file.data(), file.size()));
            EXPECT_TRUE(GatherBands(reader, 5) ==
                        std::vector<BYTE>(whole.GetData(), whole.GetData() + whole.GetDataSize()))
                << v.name << " trial " << trial;
        }
    }
    EXPECT_GT(nAccepted, 0);    // the comparison of rows ran
}

// A file that shrinks after Open fails at the first band it lacks, for each
// reader; bands it still holds read as before.
TEST(BandReaders, ABandPastTheEndFailsWithoutMakingRowsUp) {
    CImage image;
    ASSERT_TRUE(image.Create(6, 8, CImage::s_formatRGB));
    // 7 is odd, so the 144 bytes of the picture are all different, and a row read from the wrong
    // place cannot match by chance.
    for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 7);
    // The first letter of name also picks the reader and the loader below: b for BMP, p for PPF,
    // anything else raw.
    struct Case {
        const char* name;
        bool (CImage::*save)(const char*);
        bool bTopFirst;     // the file's first rows are the picture's top
    };
    const Case cases[] = {{"bmp", &CImage::SaveBMP, false}, {"ppf", &CImage::SavePPF, true}, {"raw", &CImage::SaveRaw, false}};
    for (const Case& c : cases) {
        const std::string path = ScratchFile(std::string("short.") + c.name);
        ASSERT_TRUE((image.*c.save)(path.c_str()));
        // ReadBand is called through the base class, but each Open belongs to its own class: the
        // raw one must also be told the size and format.
        std::unique_ptr<CBandReader> reader;
        if (c.name[0] == 'b') {
            CBmpBandReader* r = new CBmpBandReader();
            reader.reset(r);
            ASSERT_TRUE(r->Open(path.c_str()));
        } else if (c.name[0] == 'p') {
            CPPFBandReader* r = new CPPFBandReader();
            reader.reset(r);
            ASSERT_TRUE(r->Open(path.c_str()));
        } else {
            CRawBandReader* r = new CRawBandReader();
            reader.reset(r);
            ASSERT_TRUE(r->Open(path.c_str(), 6, 8, CImage::s_formatRGB));
        }
        // What the whole-file loader makes of the file, before it shrinks.
        CImage whole;
        const bool bLoaded = c.name[0] == 'b'   ? whole.LoadAnyBMP(path.c_str())
                             : c.name[0] == 'p' ? whole.LoadPPF(path.c_str())
                                                : whole.Create(6, 8, CImage::s_formatRGB) && whole.LoadRaw(path.c_str());
        ASSERT_TRUE(bLoaded);
        std::vector<BYTE> bytes = ReadFileBytes(path);
        // This cuts 37 bytes. BMP rows of 18 bytes are padded to 20, so there the cut takes the
        // last stored row and 17 bytes of the one before, which still damages both rows of the
        // lost band.
        bytes.resize(bytes.size() - 6 * 3 * 2 - 1);     // two rows and a byte short
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        CImage band;
        // Rows are numbered from the bottom of the picture. A file that starts with the top
        // therefore ends with rows 0 and 1, and one that starts with the bottom ends with rows 6
        // and 7.
        const UINT lostBand = c.bTopFirst ? 0 : 6;      // the rows at the file's end
        const UINT keptBand = c.bTopFirst ? 6 : 0;
        // Successful calls may leave an old errno behind, so it is cleared to make sure the value
        // checked was set by the failed ReadBand.
        errno = 0;
        EXPECT_FALSE(reader->ReadBand(lostBand, 2, band)) << c.name;
        EXPECT_NE(errno, 0) << c.name;
        // Read after the failure on purpose: one failed band must leave the reader usable for the
        // others.
        ASSERT_TRUE(reader->ReadBand(keptBand, 2, band)) << c.name;
        EXPECT_EQ(0, std::memcmp(band.GetData(), whole.GetData() + keptBand * 18, 36)) << c.name;
        // Reopened, the short file is refused at once, as the loaders refuse it.
        CImage reload;
        if (c.name[0] == 'b') {
            EXPECT_FALSE(static_cast<CBmpBandReader*>(reader.get())->Open(path.c_str()));
            EXPECT_FALSE(reload.LoadAnyBMP(path.c_str()));
        } else if (c.name[0] == 'p') {
            EXPECT_FALSE(static_cast<CPPFBandReader*>(reader.get())->Open(path.c_str()));
            EXPECT_FALSE(reload.LoadPPF(path.c_str()));
        } else {
            EXPECT_FALSE(static_cast<CRawBandReader*>(reader.get())->Open(path.c_str(), 6, 8, CImage::s_formatRGB));
            ASSERT_TRUE(reload.Create(6, 8, CImage::s_formatRGB));
            EXPECT_FALSE(reload.LoadRaw(path.c_str()));
        }
    }
}

// Bands of odd sizes in the writer's order give the saver's file; a writer
// short of rows commits nothing and leaves the old file.
TEST(BandWriters, BandsGiveTheSaversBytesAndOnlyCompletePicturesCommit) {
    struct Case {
        const char* name;
        pixelFormat format;
        int writer;     // 0 BMP, 1 PPF, 2 raw, 3 BMP taking bands top row first
    };
    // Writers 0 and 3 are both held to SaveBMP's bytes, so the order in which bands arrive must
    // not show in the file.
    const Case cases[] = {{"bmp-rgb", CImage::s_formatRGB, 0}, {"bmp-565", Rgb565(), 0}, {"bmp-hls", Hls24(), 0},
                          {"ppf-rgb", CImage::s_formatRGB, 1}, {"ppf-hls", Hls24(), 1}, {"raw-565", Rgb565(), 2},
                          {"raw-grey", Grey8(), 2},           {"bmp-top-rgb", CImage::s_formatRGB, 3},
                          {"bmp-top-565", Rgb565(), 3}};
    for (const Case& c : cases)
        for (UINT w : {1u, 5u, 7u}) {
            const UINT h = 10;
            CImage image;
            ASSERT_TRUE(image.Create(w, h, c.format));
            for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 31 + 5);
            const std::string wholePath = ScratchFile(std::string(c.name) + ".whole");
            const bool bSaved = c.writer != 1 && c.writer != 2 ? image.SaveBMP(wholePath.c_str())
                                : c.writer == 1 ? image.SavePPF(wholePath.c_str())
                                                : image.SaveRaw(wholePath.c_str());
            ASSERT_TRUE(bSaved);
            for (bool bComplete : {true, false}) {
                const std::string path = ScratchFile(std::string(c.name) + ".bands");
                // The old content shows which way a run ended: Commit must replace it, and a
                // refused Commit must leave these three bytes.
                ASSERT_TRUE(WriteFileBytes(path, {'o', 'l', 'd'}));
                CBmpBandWriter bmp;
                CPPFBandWriter ppf;
                CRawBandWriter raw;
                CBandWriter* writer = c.writer == 0 || c.writer == 3 ? static_cast<CBandWriter*>(&bmp)
                                      : c.writer == 1 ? static_cast<CBandWriter*>(&ppf)
                                                      : static_cast<CBandWriter*>(&raw);
                // Only the raw writer is told the pixel format here; the other two first meet it
                // in the image passed to WriteBand.
                const bool bOpen = c.writer == 0   ? bmp.Open(path.c_str(), w, h)
                                   : c.writer == 3 ? bmp.Open(path.c_str(), w, h, BANDS_TOP_DOWN)
                                   : c.writer == 1 ? ppf.Open(path.c_str(), w, h)
                                                   : raw.Open(path.c_str(), w, h, c.format);
                ASSERT_TRUE(bOpen);
                EXPECT_EQ(writer->GetOrder(), c.writer == 1 || c.writer == 3 ? BANDS_TOP_DOWN : BANDS_BOTTOM_UP);
                // Bands of 3, 1, 4, 2 rows (the last left out when incomplete).
                const UINT sizes[] = {3, 1, 4, 2};
                UINT done = 0;
                for (UINT n : sizes) {
                    // The sizes add up to h = 10, so the incomplete run stops at 8 rows, when the
                    // band of 2 would have finished the picture.
                    if (!bComplete && done + n == h) break;
                    // Bottom up the bands start at rows 0, 3, 4 and 8. Top down they start at 7,
                    // 6, 2 and 0, as each one ends where the one before it began.
                    const UINT first = writer->GetOrder() == BANDS_TOP_DOWN ? h - done - n : done;
                    ASSERT_TRUE(writer->WriteBand(image, first, n));
                    done += n;
                }
                EXPECT_EQ(writer->GetRowsWritten(), done);
                if (bComplete) {
                    ASSERT_TRUE(writer->Commit()) << c.name;
                    EXPECT_TRUE(ReadFileBytes(path) == ReadFileBytes(wholePath)) << c.name << " width " << w;
                } else {
                    EXPECT_FALSE(writer->Commit()) << c.name;
                    EXPECT_EQ(writer->Error(), EIO);
                    EXPECT_EQ(ReadFileBytes(path), (std::vector<BYTE>{'o', 'l', 'd'})) << c.name;
                }
            }
        }
}

TEST(BandWriters, BmpTooLargeForItsHeadersIsRefused) {
    CBmpBandWriter writer;
    const std::string path = ScratchFile("huge.bmp");
    // At 3 bytes a pixel this is 4,800,000,000 bytes, more than the 4,294,967,295 that a 32 bit
    // size field of a BMP can hold. The refusal has to come before a file appears at the path.
    EXPECT_FALSE(writer.Open(path.c_str(), 40000, 40000));
    EXPECT_EQ(writer.Error(), EFBIG);
    EXPECT_FALSE(FileExists(path));
}

TEST(BandWriters, BmpTopRowFirstNeedsAFileThatPlacesRows) {
    CBmpBandWriter writer;
    // A BMP of this kind stores its bottom row first, so taking the top row first means writing
    // near the end and moving back. Bottom up, the rows can simply be appended, which the device
    // accepts.
    EXPECT_FALSE(writer.Open("/dev/null", 4, 3, BANDS_TOP_DOWN));
    EXPECT_EQ(writer.Error(), ESPIPE);
    CBmpBandWriter appending;
    EXPECT_TRUE(appending.Open("/dev/null", 4, 3));
}

TEST(BandWritersDeath, MoreRowsThanThePictureStopTheProgram) {
    CImage band;
    // Two bands of 3 rows go to a picture of 5: after the first only 2 rows are left, so the
    // second call trips the check whose text is matched below.
    ASSERT_TRUE(band.Create(4, 3, CImage::s_formatRGB));
    // Written directly: the dying child leaves no temporary file behind.
    EXPECT_DEATH(
        {
            CBmpBandWriter writer;
            writer.Open("/dev/null", 4, 5);
            writer.WriteBand(band);
            writer.WriteBand(band);
        },
        "nRows <= m_height - m_nWritten");
}

}  // namespace
