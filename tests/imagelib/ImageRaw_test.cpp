// PPF files (HLS bytes under a text header) and raw dumps of the storage.
#include "BmpBuilder.h"
#include "codec/ImageCodec.h"
#include "io/ImageFiles.h"
#include "ScratchFile.h"
#include "TestFormats.h"
#include "TestSupport.h"
#include "ThreadCount.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

const std::string kHeader2x1 = "P6\n# CREATOR: Image Library Q.X.Z.\n2 1\n255\n";

// The format LoadPPF creates: h 0xFF, l 0xFF00, s 0xFF0000.
pixelFormat PPFFormat() { return test_formats::Hls(0xFF, 0xFF00, 0xFF0000, 24); }

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

void FillHLS(CImage& image, unsigned seed) {
    std::mt19937 rng(seed);
    for (UINT y = 0; y < image.GetHeight(); ++y)
        for (UINT x = 0; x < image.GetWidth(); ++x)
            image.SetPixelHLS(x, y, HLSValue(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF));
}

void FillBytes(CImage& image, unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(rng());
}

// ---------------------------------------------------------------------------
// SavePPF
// ---------------------------------------------------------------------------

TEST(SavePPF, TwoByOneFileIsExact) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 1, PPFFormat()));
    image.SetPixelHLS(0, 0, HLSValue(10, 20, 30));
    image.SetPixelHLS(1, 0, HLSValue(200, 100, 50));
    const std::string path = ScratchFile("out.ppf");
    ASSERT_TRUE(image.SavePPF(path.c_str()));
    std::vector<BYTE> expected = Bytes(kHeader2x1);
    ASSERT_EQ(expected.size(), 43u);
    for (BYTE b : {10, 20, 30, 200, 100, 50}) expected.push_back(b);     // h, l, s per pixel
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(SavePPF, PixelsAreGetPixelHLSTopRowFirst) {
    // An RGB image is converted on the way out.
    CImage image;
    ASSERT_TRUE(image.Create(3, 2, CImage::s_formatRGB));
    std::mt19937 rng(3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.SetPixelRGB(x, y, RGBValue(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF));
    const std::string path = ScratchFile("rgb.ppf");
    ASSERT_TRUE(image.SavePPF(path.c_str()));
    const std::vector<BYTE> file = ReadFileBytes(path);
    const size_t header = std::string("P6\n# CREATOR: Image Library Q.X.Z.\n3 2\n255\n").size();
    ASSERT_EQ(file.size(), header + 18);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const HLSValue hls = image.GetPixelHLS(x, y);
            const BYTE* p = file.data() + header + 3 * (3 * y + x);
            EXPECT_EQ(p[0], hls.h);
            EXPECT_EQ(p[1], hls.l);
            EXPECT_EQ(p[2], hls.s);
        }
    }
}

TEST(SavePPF, FilesOfManyBlocksHoldEveryRowInOrder) {
    // Rows are made over the pool and written in blocks of about 1 MiB from
    // a ring of up to 8 blocks: 4 rows of 87382 pixels make a block, a row
    // of 800000 pixels is a block of its own. Heights give one block, more
    // blocks than the ring holds with the last one cut short, and two whole
    // blocks; on one thread, and with one row to a group on all threads;
    // through the codec and pixel by pixel.
    const struct {
        UINT width, height;
    } kShapes[] = {{87382, 4}, {87382, 37}, {800000, 2}};
    std::mt19937 rng(12);
    for (const auto& shape : kShapes) {
        CImage image;
        ASSERT_TRUE(image.Create(shape.width, shape.height, CImage::s_formatRGB));
        FillBytes(image, rng());
        char header[64];
        std::snprintf(header, sizeof header, "P6\n# CREATOR: Image Library Q.X.Z.\n%u %u\n255\n", shape.width,
                      shape.height);
        std::vector<BYTE> expected = Bytes(header);
        for (UINT y = 0; y < shape.height; ++y) {
            for (UINT x = 0; x < shape.width; ++x) {
                const HLSValue hls = image.GetPixelHLS(x, y);
                expected.insert(expected.end(), {static_cast<BYTE>(hls.h), static_cast<BYTE>(hls.l),
                                                 static_cast<BYTE>(hls.s)});
            }
        }
        for (unsigned threads : {1u, 0u}) {
            for (bool bCodec : {true, false}) {
                SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << ", threads " << threads
                                                << (bCodec ? "" : ", pixel by pixel"));
                ScopedThreadCount count(threads);
                ScopedTinyTasks tiny;
                imagelib_detail::g_bCodecPaths = bCodec;
                const std::string path = ScratchFile("blocks.ppf");
                const bool bSaved = image.SavePPF(path.c_str());
                imagelib_detail::g_bCodecPaths = true;
                ASSERT_TRUE(bSaved);
                ASSERT_TRUE(ReadFileBytes(path) == expected);
            }
        }
    }
}

TEST(SavePPF, FailuresReturnFalse) {
    CImage empty;
    const std::string path = ScratchFile("none.ppf");
    EXPECT_FALSE(empty.SavePPF(path.c_str()));
    EXPECT_FALSE(FileExists(path));

    // Small files fail only when the buffered bytes are flushed at the close,
    // a file of two blocks when its first block is written.
    for (UINT size : {2u, 200u, 1100u}) {
        CImage image;
        ASSERT_TRUE(image.Create(size, size, PPFFormat()));
        FillHLS(image, 1);
        EXPECT_FALSE(image.SavePPF("no-such-directory/out.ppf"));
        EXPECT_FALSE(image.SavePPF("/dev/full")) << size;
    }
}

TEST(SavePPF, GreyImageFailsAsGetPixelHLSDoes) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, test_formats::Grey8()));
    try {
        image.SavePPF(ScratchFile("grey.ppf").c_str());
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "No existe la funcion de conversion a HLS");
    }
}

// ---------------------------------------------------------------------------
// LoadPPF
// ---------------------------------------------------------------------------

TEST(LoadPPF, RoundTripKeepsTheComponents) {
    for (UINT w : {1u, 2u, 7u, 64u}) {
        for (UINT h : {1u, 3u}) {
            CImage image;
            ASSERT_TRUE(image.Create(w, h, PPFFormat()));
            FillHLS(image, w * 10 + h);
            const std::string path = ScratchFile("rt.ppf");
            ASSERT_TRUE(image.SavePPF(path.c_str()));
            CImage loaded;
            ASSERT_TRUE(loaded.LoadPPF(path.c_str()));
            const pixelFormat f = loaded.GetFormat();
            EXPECT_EQ(f.bpp, 24u);
            EXPECT_EQ(f.pixel, PIXEL_HLS);
            EXPECT_EQ(f.hls.h, 0xFFu);
            EXPECT_EQ(f.hls.l, 0xFF00u);
            EXPECT_EQ(f.hls.s, 0xFF0000u);
            ASSERT_EQ(loaded.GetWidth(), w);
            ASSERT_EQ(loaded.GetHeight(), h);
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x)
                    ASSERT_PRED2(SameHLS, loaded.GetPixelHLS(x, y), image.GetPixelHLS(x, y));
        }
    }
}

// Header variants that all load the 2 x 1 picture h, l, s = (1, 2, 3), (4, 5, 6).
struct HeaderCase {
    const char* name;
    std::string header;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PPFHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PPFHeader, Loads) {
    const std::string path = ScratchFile("h.ppf");
    ASSERT_TRUE(WriteFileBytes(path, Bytes(GetParam().header + "\x01\x02\x03\x04\x05\x06")));
    CImage image;
    ASSERT_TRUE(image.LoadPPF(path.c_str()));
    ASSERT_EQ(image.GetWidth(), 2u);
    ASSERT_EQ(image.GetHeight(), 1u);
    EXPECT_PRED2(SameHLS, image.GetPixelHLS(0, 0), HLSValue(1, 2, 3));
    EXPECT_PRED2(SameHLS, image.GetPixelHLS(1, 0), HLSValue(4, 5, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PPFHeader,
    testing::Values(
        HeaderCase{"AsWritten", kHeader2x1},
        HeaderCase{"NineCharacterMagic", "ABCDEFGHI\n# c\n2 1\n255\n"},
        HeaderCase{"LeadingSpaceBeforeMagic", " \n\tP6\n# c\n2 1\n255\n"},
        HeaderCase{"OtherMaximum", "P6\n# c\n2 1\n65535\n"},
        HeaderCase{"MaximumNotANumber", "P6\n# c\n2 1\nx"},
        HeaderCase{"CommentNotMarked", "P6\nanything at all\n2 1\n255\n"},
        HeaderCase{"EmptyComment", "P6\n\n2 1\n255\n"},
        HeaderCase{"SizeSpreadOverLines", "P6\n# c\n  2\n\n 1 255\n"},
        HeaderCase{"SignedSize", "P6\n# c\n+2 +1\n255\n"},
        // Longer than the bounds: the excess is skipped.
        HeaderCase{"LongMagic", "P6ABCDEFGHIJKLMNOP\n# c\n2 1\n255\n"},
        HeaderCase{"LongComment", "P6\n# " + std::string(400, 'c') + "\n2 1\n255\n"}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(LoadPPF, HeadersThatDoNotGiveASizeAreRefused) {
    const char* headers[] = {
        "",                                     // empty file
        "P6\n",                                 // no comment line
        "P6\n# c\n",                            // no size line
        "P6\n# c\nx y\n255\n",
        "P6\n# c\n2\n",                         // height missing
        "P6\n# c\n2 -\n255\n",
        "P6\n# c\n0 1\n255\n",                  // not positive
        "P6\n# c\n2 0\n255\n",
        "P6\n# c\n-2 1\n255\n",
        "P6\n# c\n99999999999 1\n255\n",        // does not fit an int
        "P6\n# c\n2147483647 2147483647\n255\n", // cannot be allocated
        "P6\n2 1\n255\n",                       // the size line taken as the comment
    };
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        const std::string path = ScratchFile("bad.ppf");
        ASSERT_TRUE(WriteFileBytes(path, Bytes(std::string(header) + "\x01\x02\x03\x04\x05\x06")));
        CImage image;
        EXPECT_FALSE(image.LoadPPF(path.c_str()));
        EXPECT_FALSE(image.IsCreated());
    }
}

// Bytes offered through a pipe (a stream of unknown length) under a name a
// load can open; a thread writes them and closes its end.
class PipeSource {
public:
    explicit PipeSource(std::vector<BYTE> bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        m_read = fds[0];
        m_writer = std::thread([fd = fds[1], bytes = std::move(bytes)] {
            // A reader that stops early gives this thread EPIPE, not SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipeSource() {
        ::close(m_read);        // a writer still blocked gets EPIPE
        m_writer.join();
    }
    std::string Name() const { return "/proc/self/fd/" + std::to_string(m_read); }

private:
    int m_read = -1;
    std::thread m_writer;
};

TEST(LoadPPF, ShortPixelDataLeavesTheImageNotCreated) {
    // From a file (its size is checked before creating) and from a pipe (its
    // bytes are gathered before creating).
    for (size_t nShort : {1, 5, 6}) {
        SCOPED_TRACE(nShort);
        const std::vector<BYTE> file = Bytes(kHeader2x1 + std::string("\x01\x02\x03\x04\x05\x06", 6 - nShort));
        const std::string path = ScratchFile("short.ppf");
        ASSERT_TRUE(WriteFileBytes(path, file));
        CImage fromFile;
        EXPECT_FALSE(fromFile.LoadPPF(path.c_str()));
        EXPECT_FALSE(fromFile.IsCreated());
        PipeSource pipe(file);
        CImage fromPipe;
        EXPECT_FALSE(fromPipe.LoadPPF(pipe.Name().c_str()));
        EXPECT_FALSE(fromPipe.IsCreated());
    }
}

// Cuts the file named in s_cutPath to s_cutSize bytes when ReadPPF is about
// to read its pixel bytes.
std::string s_cutPath;
off_t s_cutSize = 0;
void CutFile() { ASSERT_EQ(::truncate(s_cutPath.c_str(), s_cutSize), 0); }

// LoadPPF with CutFile called before the pixel bytes are read.
bool LoadCutPPF(CImage& image) {
    imagelib_detail::FileReader f;
    if (!f.Open(s_cutPath.c_str())) {
        ADD_FAILURE() << "cannot open " << s_cutPath;
        return false;
    }
    return imagelib_detail::ReadPPF(image, f, CutFile);
}

TEST(LoadPPF, FileCutAfterItsSizeWasCheckedLeavesTheImageNotCreated) {
    // The size check passes, then the pixel bytes end early: in the first
    // row, one byte short, or half way; on one thread and when every row is
    // its own range (the range that meets the end fails the load).
    CImage image;
    ASSERT_TRUE(image.Create(64, 40, PPFFormat()));
    FillBytes(image, 9);
    std::vector<BYTE> file;
    ASSERT_TRUE(imagelib_detail::EncodePPF(image, &file));
    const off_t header = static_cast<off_t>(file.size() - image.GetDataSize());
    s_cutPath = ScratchFile("cut.ppf");
    for (off_t cut : {header, header + 5, static_cast<off_t>(file.size()) - 1, header + off_t(20 * 64 * 3)}) {
        for (unsigned threads : {1u, 0u}) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut << ", threads " << threads);
            ScopedThreadCount count(threads);
            ScopedTinyTasks tiny;
            ASSERT_TRUE(WriteFileBytes(s_cutPath, file));
            s_cutSize = cut;
            CImage loaded;
            EXPECT_FALSE(LoadCutPPF(loaded));
            EXPECT_FALSE(loaded.IsCreated());
        }
    }
    // Uncut, the same file loads.
    s_cutSize = static_cast<off_t>(file.size());
    ASSERT_TRUE(WriteFileBytes(s_cutPath, file));
    CImage loaded;
    EXPECT_TRUE(LoadCutPPF(loaded));
    ASSERT_EQ(loaded.GetDataSize(), image.GetDataSize());
    EXPECT_EQ(std::memcmp(loaded.GetData(), image.GetData(), image.GetDataSize()), 0);
}

TEST(LoadPPF, PixelsThroughAPipeLoad) {
    CImage image;
    ASSERT_TRUE(image.Create(300, 70, PPFFormat()));       // more than one read step
    FillHLS(image, 4);
    std::vector<BYTE> file;
    ASSERT_TRUE(imagelib_detail::EncodePPF(image, &file));
    PipeSource pipe(file);
    CImage loaded;
    ASSERT_TRUE(loaded.LoadPPF(pipe.Name().c_str()));
    ASSERT_EQ(loaded.GetDataSize(), image.GetDataSize());
    EXPECT_EQ(std::memcmp(loaded.GetData(), image.GetData(), image.GetDataSize()), 0);
}

TEST(LoadPPF, HeaderAskingForMoreThanTheFileHoldsAllocatesNothing) {
    // 2147483647 x 2 pixels would be a 12.9 GB image; the input holds 6 bytes.
    const std::string path = ScratchFile("huge.ppf");
    ASSERT_TRUE(WriteFileBytes(path, Bytes("P6\n#\n2147483647 2\n255\n\x01\x02\x03\x04\x05\x06")));
    CImage fromFile;
    EXPECT_FALSE(fromFile.LoadPPF(path.c_str()));
    EXPECT_FALSE(fromFile.IsCreated());
    PipeSource pipe(ReadFileBytes(path));
    CImage fromPipe;
    EXPECT_FALSE(fromPipe.LoadPPF(pipe.Name().c_str()));
    EXPECT_FALSE(fromPipe.IsCreated());
}

TEST(LoadPPF, OverlongHeaderItemsFail) {
    // Each item is read to its end only within 4096 characters.
    const std::string kTail = "\x01\x02\x03\x04\x05\x06";
    const struct {
        const char* name;
        std::string header;
        bool bLoads;
    } kCases[] = {
        {"MagicOf4096", std::string(4096, 'P') + "\n#\n2 1\n255\n", true},
        {"MagicOf4097", std::string(4097, 'P') + "\n#\n2 1\n255\n", false},
        {"CommentOf4096", "P6\n" + std::string(4096, '#') + "\n2 1\n255\n", true},
        {"CommentOf4097", "P6\n" + std::string(4097, '#') + "\n2 1\n255\n", false},
        {"SpaceOf4097", std::string(4097, ' ') + "P6\n#\n2 1\n255\n", false},
        {"SpaceBeforeWidth", "P6\n#\n" + std::string(4097, '\n') + "2 1\n255\n", false},
        {"WidthDigits", "P6\n#\n" + std::string(4095, '0') + "2 1\n255\n", true},
        {"WidthDigitsOver", "P6\n#\n" + std::string(4096, '0') + "2 1\n255\n", false},
        {"MaximumDigitsOver", "P6\n#\n2 1\n" + std::string(4097, '9') + "\n", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = ScratchFile("long.ppf");
        ASSERT_TRUE(WriteFileBytes(path, Bytes(c.header + kTail)));
        CImage image;
        EXPECT_EQ(image.LoadPPF(path.c_str()), c.bLoads);
        EXPECT_EQ(image.IsCreated(), c.bLoads);
    }
}

TEST(LoadPPF, EndlessStreamsEnd) {
    // /dev/zero: one endless word. A pipe of endless white space or digits
    // ends the same way; the writer stops when the reader has gone.
    CImage image;
    EXPECT_FALSE(image.LoadPPF("/dev/zero"));
    EXPECT_FALSE(image.IsCreated());
    for (char c : {' ', '7'}) {
        SCOPED_TRACE(c);
        const std::string prefix = c == ' ' ? "" : "P6\n#\n";
        PipeSource pipe(Bytes(prefix + std::string(1 << 20, c)));
        CImage fromPipe;
        EXPECT_FALSE(fromPipe.LoadPPF(pipe.Name().c_str()));
        EXPECT_FALSE(fromPipe.IsCreated());
    }
}

TEST(LoadPPF, OtherFailures) {
    CImage image;
    EXPECT_FALSE(image.LoadPPF("no-such-file.ppf"));
    EXPECT_FALSE(image.IsCreated());

    // An image that exists is left as it is.
    const std::string path = ScratchFile("ok.ppf");
    ASSERT_TRUE(WriteFileBytes(path, Bytes(kHeader2x1 + "\x01\x02\x03\x04\x05\x06")));
    CImage created;
    ASSERT_TRUE(created.Create(3, 3, test_formats::Grey8()));
    FillBytes(created, 2);
    const std::vector<BYTE> before(created.GetData(), created.GetData() + created.GetDataSize());
    EXPECT_FALSE(created.LoadPPF(path.c_str()));
    EXPECT_EQ(created.GetWidth(), 3u);
    EXPECT_EQ(std::vector<BYTE>(created.GetData(), created.GetData() + created.GetDataSize()), before);
}

// ---------------------------------------------------------------------------
// Raw dumps
// ---------------------------------------------------------------------------

TEST(Raw, SaveWritesTheWholeStorageAndLoadRestoresIt) {
    // 8-bit grey 4 x 3: 12 bytes; 24-bit 4 x 3: all 36 bytes of its storage.
    const struct { pixelFormat format; size_t size; } cases[] = {{test_formats::Grey8(), 12}, {CImage::s_formatRGB, 36}};
    for (const auto& c : cases) {
        CImage image;
        ASSERT_TRUE(image.Create(4, 3, c.format));
        FillBytes(image, static_cast<unsigned>(c.size));
        const std::vector<BYTE> storage(image.GetData(), image.GetData() + image.GetDataSize());
        const std::string path = ScratchFile("dump.raw");
        ASSERT_TRUE(image.SaveRaw(path.c_str()));
        EXPECT_EQ(ReadFileBytes(path), storage);
        ASSERT_EQ(storage.size(), c.size);

        std::memset(image.GetData(), 0, image.GetDataSize());
        ASSERT_TRUE(image.LoadRaw(path.c_str()));
        EXPECT_EQ(std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize()), storage);
        EXPECT_EQ(image.GetWidth(), 4u);
        EXPECT_EQ(image.GetFormat().bpp, c.format.bpp);
    }
}

TEST(Raw, ShortInputChangesNothing) {
    // A file is measured before reading; a pipe is gathered aside.
    CImage image;
    ASSERT_TRUE(image.Create(4, 3, test_formats::Grey8()));
    std::memset(image.GetData(), 0xEE, image.GetDataSize());
    const std::vector<BYTE> before(image.GetData(), image.GetData() + image.GetDataSize());
    for (size_t n : {0, 5, 11}) {
        SCOPED_TRACE(n);
        const std::vector<BYTE> bytes(n, 0x11);
        const std::string path = ScratchFile("short.raw");
        ASSERT_TRUE(WriteFileBytes(path, bytes));
        EXPECT_FALSE(image.LoadRaw(path.c_str()));
        EXPECT_EQ(std::vector<BYTE>(image.GetData(), image.GetData() + 12), before);
        PipeSource pipe(bytes);
        EXPECT_FALSE(image.LoadRaw(pipe.Name().c_str()));
        EXPECT_EQ(std::vector<BYTE>(image.GetData(), image.GetData() + 12), before);
    }
    // Longer is fine: the first bytes are taken, also from a pipe.
    std::vector<BYTE> longer(20);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<BYTE>(i);
    PipeSource pipe(longer);
    EXPECT_TRUE(image.LoadRaw(pipe.Name().c_str()));
    EXPECT_EQ(std::vector<BYTE>(image.GetData(), image.GetData() + 12),
              std::vector<BYTE>(longer.begin(), longer.begin() + 12));
}

TEST(Raw, FailuresReturnFalse) {
    CImage empty;
    const std::string path = ScratchFile("none.raw");
    EXPECT_FALSE(empty.SaveRaw(path.c_str()));
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
    EXPECT_FALSE(empty.LoadRaw(path.c_str()));

    // Small files fail only when the buffered bytes are flushed at the close.
    for (UINT size : {4u, 256u}) {
        CImage image;
        ASSERT_TRUE(image.Create(size, size, test_formats::Grey8()));
        FillBytes(image, 1);
        EXPECT_FALSE(image.LoadRaw("no-such-file.raw"));
        EXPECT_FALSE(image.SaveRaw("no-such-directory/out.raw"));
        EXPECT_FALSE(image.SaveRaw("/dev/full")) << size;
    }
}

}  // namespace
