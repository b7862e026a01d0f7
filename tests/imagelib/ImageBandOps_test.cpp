// CBandPipeline against the whole-image members: for every step and chain,
// every reader and writer, band sizes 1, 2, 3, 7 and the whole height, odd
// and tiny sizes, the streamed file equals the one the whole picture saves
// byte for byte; one thread against several; failures commit nothing.
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestFormats.h"
#include "ThreadCount.h"

#include <ImageStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace test_formats;

namespace {

// Checks that a picture processed in bands ends up as the same file as one processed whole.
// MakeInput writes a random picture to a scratch file, and ExpectSameFile sends that file down two
// routes. One is LoadWhole, the chain's whole-image calls and SaveWhole; the other is OpenInput,
// OpenOutput and a pipeline that the chain fills with its steps before Run. A Chain holds both
// forms of the same work, so the tests only vary the input, the writer and the band size. The
// later tests drive the pipeline directly to check thread counts, the halo and runs that fail.
enum InputKind { kBmp24, kBmpTopDown, kBmp8, kBmp32, kPPF, kRaw };
enum OutputKind { kOutBmp, kOutPPF, kOutRaw };

// The enumerator's value is the index, so the names must stay in the order of InputKind; a kind
// added without a name here would read past the end of the array.
const char* InputName(InputKind k) {
    static const char* const names[] = {"bmp24", "bmp-top-down", "bmp8", "bmp32", "ppf", "raw"};
    return names[k];
}

// A picture of random bytes, and its file of the given kind at path.
struct Input {
    InputKind kind;
    std::string path;
    // Kept beside the path because the raw reader and the whole-image raw load are given the size
    // by the caller.
    UINT width, height;
};

// Each draw comes from one generator seeded here, so a second call with the same arguments writes
// the same picture again. TruncatedInputCommitsNothing relies on this to restore its file.
Input MakeInput(InputKind kind, UINT width, UINT height, unsigned seed, const std::string& path) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Input in{kind, path, width, height};
    if (kind == kBmp24 || kind == kPPF || kind == kRaw) {
        CImage image;
        EXPECT_TRUE(image.Create(width, height, CImage::s_formatRGB));
        for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(byte(rng));
        const bool bSaved = kind == kBmp24 ? image.SaveBMP(path.c_str())
                            : kind == kPPF ? image.SavePPF(path.c_str())
                                           : image.SaveRaw(path.c_str());
        EXPECT_TRUE(bSaved);
        return in;
    }
    AnyBmpRecipe r;
    r.width = static_cast<int32_t>(width);
    // A BMP marks rows stored top first by a negative height. Only the recipe carries the sign;
    // PackBmpRows below is given the positive height.
    r.height = kind == kBmpTopDown ? -static_cast<int32_t>(height) : static_cast<int32_t>(height);
    r.bitCount = kind == kBmp8 ? 8 : kind == kBmp32 ? 32 : 24;
    if (kind == kBmp8)
        for (int i = 0; i < 256; ++i) r.palette.push_back(RGBValue(byte(rng), byte(rng), byte(rng)));
    std::vector<uint32_t> codes(size_t(width) * height);
    // For the 8-bit kind a code is a palette index, and with 256 entries pushed above each value
    // from 0 to 255 has a colour. The other depths take all 32 random bits, so the fourth byte of
    // a 32-bit code is random too.
    for (uint32_t& c : codes) c = kind == kBmp8 ? byte(rng) : static_cast<uint32_t>(rng());
    r.data = PackBmpRows(codes, static_cast<int>(width), static_cast<int>(height), r.bitCount);
    EXPECT_TRUE(WriteFileBytes(path, BuildAnyBmp(r)));
    return in;
}

// Open is called through the concrete pointer because its parameters differ between readers, while
// the owner already holds the object. The checks are EXPECT, since ASSERT cannot be used in a
// function that returns a value; after a failed Open the reader is still returned.
std::unique_ptr<CBandReader> OpenInput(const Input& in) {
    if (in.kind == kPPF) {
        CPPFBandReader* r = new CPPFBandReader();
        std::unique_ptr<CBandReader> owner(r);
        EXPECT_TRUE(r->Open(in.path.c_str()));
        return owner;
    }
    if (in.kind == kRaw) {
        CRawBandReader* r = new CRawBandReader();
        std::unique_ptr<CBandReader> owner(r);
        EXPECT_TRUE(r->Open(in.path.c_str(), in.width, in.height, CImage::s_formatRGB));
        return owner;
    }
    CBmpBandReader* r = new CBmpBandReader();
        std::unique_ptr<CBandReader> owner(r);
    EXPECT_TRUE(r->Open(in.path.c_str())) << r->Refusal();
    return owner;
}

bool LoadWhole(const Input& in, CImage& image) {
    if (in.kind == kPPF) return image.LoadPPF(in.path.c_str());
    // LoadRaw takes only a path, so Create has to give the image its size and format first.
    if (in.kind == kRaw) return image.Create(in.width, in.height, CImage::s_formatRGB) && image.LoadRaw(in.path.c_str());
    return image.LoadAnyBMP(in.path.c_str());
}

bool SaveWhole(CImage& image, OutputKind out, const std::string& path) {
    switch (out) {
    case kOutBmp: return image.SaveBMP(path.c_str());
    case kOutPPF: return image.SavePPF(path.c_str());
    case kOutRaw: return image.SaveRaw(path.c_str());
    }
    return false;
}

// The format matters only to the raw writer; the BMP and PPF writers are opened with the size
// alone.
std::unique_ptr<CBandWriter> OpenOutput(OutputKind out, const std::string& path, UINT w, UINT h, pixelFormat format) {
    switch (out) {
    case kOutBmp: {
        CBmpBandWriter* wr = new CBmpBandWriter();
        std::unique_ptr<CBandWriter> owner(wr);
        EXPECT_TRUE(wr->Open(path.c_str(), w, h));
        return owner;
    }
    case kOutPPF: {
        CPPFBandWriter* wr = new CPPFBandWriter();
        std::unique_ptr<CBandWriter> owner(wr);
        EXPECT_TRUE(wr->Open(path.c_str(), w, h));
        return owner;
    }
    case kOutRaw: break;
    }
    CRawBandWriter* wr = new CRawBandWriter();
        std::unique_ptr<CBandWriter> owner(wr);
    EXPECT_TRUE(wr->Open(path.c_str(), w, h, format));
    return owner;
}

// A chain of steps, as pipeline steps and as whole-image calls.
struct Chain {
    const char* name;
    // Adds the steps to a pipeline without running them, whereas the other member changes the
    // image at once. Both must name the same steps in the same order with the same values.
    std::function<void(CBandPipeline&)> stream;
    std::function<void(CImage&)> whole;
};

// Converts into a second image and copies the result back, so the caller's object holds the new
// format. A failed ASSERT leaves only this function; the rest of the chain would still run.
void ConvertWhole(CImage& image, pixelFormat format) {
    CImage converted;
    ASSERT_TRUE(converted.Create(image.GetWidth(), image.GetHeight(), format, image));
    image.Destroy();
    ASSERT_TRUE(image.Create(converted));
}

// Both lambdas copy the one member pointer, so the streamed and the whole form cannot name
// different filters.
Chain FilterChain(const char* name, void (CImage::*member)()) {
    return {name, [member](CBandPipeline& p) { p.Filter(member); }, [member](CImage& i) { (i.*member)(); }};
}

// Tests below pick chains by position: 0 is Smooth, 9 Sobel, 12 ToHLS and 15 HLSSymmetrySmooth.
// Inserting an entry before these would silently change what they cover, so new chains belong at
// the end.
std::vector<Chain> Chains() {
    // The lambdas copy these values, because they are called after this function has returned.
    const RGBValue t(100, 128, 200), lo(0, 10, 20), hi(255, 240, 230);
    return {
        FilterChain("Smooth", &CImage::Smooth),
        FilterChain("Average", &CImage::Average),
        FilterChain("Sharpen8", &CImage::Sharpen8),
        FilterChain("Sharpen4", &CImage::Sharpen4),
        FilterChain("Laplacian8", &CImage::Laplacian8),
        FilterChain("Laplacian4", &CImage::Laplacian4),
        FilterChain("VertEdge", &CImage::VertEdge),
        FilterChain("HorzEdge", &CImage::HorzEdge),
        FilterChain("Prewitt", &CImage::Prewitt),
        FilterChain("Sobel", &CImage::Sobel),
        {"ThresholdBW", [](CBandPipeline& p) { p.ThresholdBW(BWValue(120), BWValue(3), BWValue(250)); },
         [](CImage& i) { i.ThresholdBW(BWValue(120), BWValue(3), BWValue(250)); }},
        {"ThresholdRGB", [=](CBandPipeline& p) { p.ThresholdRGB(t, lo, hi); },
         [=](CImage& i) { i.ThresholdRGB(t, lo, hi); }},
        {"ToHLS", [](CBandPipeline& p) { p.Convert(Hls24()); }, [](CImage& i) { ConvertWhole(i, Hls24()); }},
        {"ToRGB565", [](CBandPipeline& p) { p.Convert(Rgb565()); }, [](CImage& i) { ConvertWhole(i, Rgb565()); }},
        {"ToYUVSmooth", [](CBandPipeline& p) { p.Convert(Yuv24()).Filter(&CImage::Smooth); },
         [](CImage& i) { ConvertWhole(i, Yuv24()); i.Smooth(); }},
        {"HLSSymmetrySmooth",
         [](CBandPipeline& p) { p.Convert(Hls24()).Filter(&CImage::SymmetryH).Filter(&CImage::Smooth); },
         [](CImage& i) { ConvertWhole(i, Hls24()); i.SymmetryH(); i.Smooth(); }},
        {"SmoothSobelThreshold",
         [](CBandPipeline& p) { p.Filter(&CImage::Smooth).Filter(&CImage::Sobel).ThresholdBW(BWValue(60), BWValue(0), BWValue(255)); },
         [](CImage& i) { i.Smooth(); i.Sobel(); i.ThresholdBW(BWValue(60), BWValue(0), BWValue(255)); }},
    };
}

// The whole-image file and the streamed one, at band size nBand.
void ExpectSameFile(const Input& in, const Chain& chain, OutputKind out, UINT nBand, const std::string& tag) {
    // The whole picture is processed first because its final format is needed to open the streamed
    // output.
    CImage whole;
    ASSERT_TRUE(LoadWhole(in, whole));
    chain.whole(whole);
    const std::string wholePath = ScratchFile(tag + "-whole");
    ASSERT_TRUE(SaveWhole(whole, out, wholePath));

    const std::string streamPath = ScratchFile(tag + "-stream");
    std::unique_ptr<CBandReader> reader = OpenInput(in);
    std::unique_ptr<CBandWriter> writer = OpenOutput(out, streamPath, in.width, in.height, whole.GetFormat());
    CBandPipeline pipeline;
    chain.stream(pipeline);
    // The streamed file is read while the writer still exists, so a successful Run must already
    // have put the finished file in place.
    ASSERT_TRUE(pipeline.Run(*reader, *writer, nBand)) << tag;
    ASSERT_TRUE(ReadFileBytes(streamPath) == ReadFileBytes(wholePath)) << tag << " band " << nBand;
}

// For 23 rows, bands of 7 end with one of 2 rows (7 + 7 + 7 + 2). For a height of 1 the sizes 2, 3
// and 7 ask for more rows than the picture has.
std::vector<UINT> BandSizes(UINT height) { return {1, 2, 3, 7, height}; }

// A row of 22 pixels is 66 bytes and is padded to 68 in a BMP, so the comparison covers padding
// bytes as well.
TEST(BandPipeline, EveryStepMatchesTheWholeImageAtEveryBandSize) {
    // 23 rows: Create at the same size takes row 12 for row 13 (from the top).
    const Input in = MakeInput(kBmp24, 22, 23, 1, ScratchFile("in.bmp"));
    for (const Chain& chain : Chains()) {
        for (UINT nBand : BandSizes(in.height)) ExpectSameFile(in, chain, kOutBmp, nBand, chain.name);
    }
}

TEST(BandPipeline, EveryReaderAndWriterMatches) {
    const std::vector<Chain> chains = Chains();
    const Chain& smooth = chains[0];
    for (InputKind kind : {kBmp24, kBmpTopDown, kBmp8, kBmp32, kPPF, kRaw}) {
        const Input in = MakeInput(kind, 19, 11, 2 + kind, ScratchFile(InputName(kind)));
        for (OutputKind out : {kOutBmp, kOutPPF, kOutRaw})
            for (UINT nBand : BandSizes(in.height))
                ExpectSameFile(in, smooth, out, nBand, std::string(InputName(kind)) + "-" + std::to_string(out));
    }
}

// Widths 1 to 4 give BMP rows of 3, 6, 9 and 12 bytes, hence 1, 2, 3 and 0 bytes of padding.
// Heights 1 and 2 are smaller than the 3 x 3 filter window.
TEST(BandPipeline, TinyAndOddPicturesMatch) {
    const std::vector<Chain> chains = Chains();
    for (UINT w : {1u, 2u, 3u, 4u, 5u, 31u})
        for (UINT h : {1u, 2u, 3u, 4u, 9u}) {
            const Input in = MakeInput(kBmp24, w, h, w * 100 + h, ScratchFile("tiny.bmp"));
            for (const Chain* chain : {&chains[0], &chains[9], &chains[12]})
                for (UINT nBand : BandSizes(h))
                    ExpectSameFile(in, *chain, kOutBmp, nBand,
                                   std::string(chain->name) + "-" + std::to_string(w) + "x" + std::to_string(h));
        }
}

// Bands over the pool and beside the reads and writes give one thread's bytes.
TEST(BandPipeline, ThreadCountsGiveTheSameBytes) {
    const Input in = MakeInput(kBmp24, 67, 41, 7, ScratchFile("in.bmp"));
    ScopedTinyTasks tiny;
    const std::vector<Chain> chains = Chains();
    for (const Chain* chain : {&chains[0], &chains[9], &chains[15]}) {
        std::vector<BYTE> one;
        // The count 1 must come first: its file is the reference for the others.
        for (unsigned threads : {1u, 2u, 3u, 7u, 0u}) {
            ScopedThreadCount count(threads);
            const std::string path = ScratchFile("out.bmp");
            std::unique_ptr<CBandReader> reader = OpenInput(in);
            CBmpBandWriter writer;
            ASSERT_TRUE(writer.Open(path.c_str(), in.width, in.height));
            CBandPipeline pipeline;
            chain->stream(pipeline);
            // 41 rows in bands of 5 make eight full bands and a last one of a single row.
            ASSERT_TRUE(pipeline.Run(*reader, writer, 5));
            if (threads == 1) one = ReadFileBytes(path);
            else ASSERT_TRUE(ReadFileBytes(path) == one) << chain->name << " threads " << threads;
        }
    }
}

TEST(BandPipeline, HaloCountsFiltersAndConversions) {
    CBandPipeline p;
    EXPECT_EQ(p.GetHalo(), 0u);
    p.ThresholdBW(BWValue(1), BWValue(0), BWValue(1)).Filter(&CImage::SymmetryH);
    EXPECT_EQ(p.GetHalo(), 0u);
    // The steps add to those already in the pipeline. Smooth, the conversion and Sobel raise the
    // halo from 0 to 3, one row each.
    p.Filter(&CImage::Smooth).Convert(Hls24()).Filter(&CImage::Sobel);
    EXPECT_EQ(p.GetHalo(), 3u);
}

TEST(BandPipelineDeath, RefusesAMemberThatIsNotAFilter) {
    CBandPipeline p;
    // Destroy has the same signature as the filters, so the compiler accepts it and the refusal
    // has to come at run time.
    EXPECT_DEATH(p.Filter(&CImage::Destroy), "a 3 x 3 filter or SymmetryH");
}

// A file that shrinks after Open: the run fails and the old target stays.
TEST(BandPipeline, TruncatedInputCommitsNothing) {
    const Input in = MakeInput(kBmp24, 16, 20, 3, ScratchFile("in.bmp"));
    const std::string outPath = ScratchFile("out.bmp");
    ASSERT_TRUE(WriteFileBytes(outPath, {'o', 'l', 'd'}));
    for (unsigned threads : {1u, 0u}) {
        ScopedThreadCount count(threads);
        CBmpBandReader reader;
        // Opened while the file is still complete, so the missing rows are met during Run and not
        // here.
        ASSERT_TRUE(reader.Open(in.path.c_str()));
        std::vector<BYTE> bytes = ReadFileBytes(in.path);
        // A row is 16 x 3 = 48 bytes with no padding, so this cuts 192 bytes, the last four stored
        // rows of 20.
        bytes.resize(bytes.size() - 16 * 3 * 4);
        ASSERT_TRUE(WriteFileBytes(in.path, bytes));
        CBmpBandWriter writer;
        ASSERT_TRUE(writer.Open(outPath.c_str(), in.width, in.height));
        CBandPipeline pipeline;
        pipeline.Filter(&CImage::Smooth);
        EXPECT_FALSE(pipeline.Run(reader, writer, 3));
        EXPECT_EQ(ReadFileBytes(outPath), (std::vector<BYTE>{'o', 'l', 'd'}));
        // Restores the full file for the next thread count; without it the second pass would open
        // an already shortened one.
        MakeInput(kBmp24, 16, 20, 3, in.path);
    }
}

// A band the writer cannot take (grey, saved as BMP) throws on the thread
// that writes it; the exception reaches the caller and the target stays.
TEST(BandPipeline, AThrowingStepCommitsNothing) {
    const Input in = MakeInput(kBmp24, 16, 20, 4, ScratchFile("in.bmp"));
    const std::string outPath = ScratchFile("out.bmp");
    ASSERT_TRUE(WriteFileBytes(outPath, {'o', 'l', 'd'}));
    for (unsigned threads : {1u, 0u}) {
        ScopedThreadCount count(threads);
        std::unique_ptr<CBandReader> reader = OpenInput(in);
        CBmpBandWriter writer;
        ASSERT_TRUE(writer.Open(outPath.c_str(), in.width, in.height));
        CBandPipeline pipeline;
        // The writer was opened without a pixel format, so the mismatch only comes to light when
        // the first grey band reaches it.
        pipeline.Convert(Grey8());
        // The exception must arrive with its own type, const char*, whichever thread did the
        // writing.
        EXPECT_THROW(pipeline.Run(*reader, writer, 4), const char*);
        EXPECT_EQ(ReadFileBytes(outPath), (std::vector<BYTE>{'o', 'l', 'd'}));
    }
}

}  // namespace
