// imagetool: applies one image library operation to a BMP file and writes
// the result as a 24-bit BMP.
//
//   imagetool OPERATION INPUT.bmp OUTPUT.bmp [ARGS...]
//
// Exit status: 0 done, 1 usage error (unknown operation, bad arguments),
// 2 input file missing or not a readable BMP, 3 output file not written.
#include <Image.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum ExitStatus { kOk = 0, kUsage = 1, kInput = 2, kOutput = 3 };

struct Filter {
    const char* name;
    void (CImage::*apply)();
    const char* help;
};

const Filter kFilters[] = {
    {"smooth", &CImage::Smooth, "3x3 weighted smoothing (1 2 1 / 2 4 2 / 1 2 1, /16)"},
    {"average", &CImage::Average, "3x3 mean"},
    {"sharpen8", &CImage::Sharpen8, "sharpen with all eight neighbours"},
    {"sharpen4", &CImage::Sharpen4, "sharpen with the four edge neighbours"},
    {"laplacian8", &CImage::Laplacian8, "Laplacian, eight neighbours"},
    {"laplacian4", &CImage::Laplacian4, "Laplacian, four neighbours"},
    {"vertedge", &CImage::VertEdge, "vertical edges"},
    {"horzedge", &CImage::HorzEdge, "horizontal edges"},
    {"prewitt", &CImage::Prewitt, "Prewitt edge magnitude"},
    {"sobel", &CImage::Sobel, "Sobel edge magnitude"},
};

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "usage: imagetool OPERATION INPUT.bmp OUTPUT.bmp [ARGS...]\n"
                 "\n"
                 "Reads INPUT.bmp (1 to 32 bits per pixel), applies OPERATION and\n"
                 "writes OUTPUT.bmp as a 24-bit BMP.\n"
                 "\n"
                 "Operations:\n");
    for (const Filter& f : kFilters) std::fprintf(out, "  %-22s %s\n", f.name, f.help);
    std::fprintf(out,
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "\n"
                 "Exit status: 0 done, 1 usage error, 2 unreadable input, 3 output not written.\n",
                 "threshold LEVEL", "grey below LEVEL (0-255) becomes black, the rest white",
                 "blobs LEVEL MINAREA", "label 8-connected regions of grey >= LEVEL; regions"
                 " under MINAREA pixels are dropped; regions drawn as grey levels");
}

int Usage(const char* message) {
    std::fprintf(stderr, "imagetool: %s\n", message);
    std::fprintf(stderr, "Try 'imagetool --help'.\n");
    return kUsage;
}

// Parses a whole decimal number in [lo, hi].
bool ParseInt(const char* text, long lo, long hi, long* out) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

const Filter* FindFilter(const std::string& name) {
    for (const Filter& f : kFilters)
        if (name == f.name) return &f;
    return nullptr;
}

int Run(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp(stdout);
        return kOk;
    }
    if (argc < 4) return Usage("expected OPERATION INPUT.bmp OUTPUT.bmp");

    const std::string op = argv[1];
    const char* input = argv[2];
    const char* output = argv[3];
    const int extra = argc - 4;

    const Filter* filter = FindFilter(op);
    long level = 0, minArea = 0;
    if (filter) {
        if (extra != 0) return Usage(("'" + op + "' takes no arguments").c_str());
    } else if (op == "threshold") {
        if (extra != 1 || !ParseInt(argv[4], 0, 255, &level))
            return Usage("'threshold' takes one LEVEL from 0 to 255");
    } else if (op == "blobs") {
        if (extra != 2 || !ParseInt(argv[4], 0, 255, &level) ||
            !ParseInt(argv[5], 0, 1000000000L, &minArea))
            return Usage("'blobs' takes LEVEL (0-255) and MINAREA (0 or more)");
    } else {
        return Usage(("unknown operation '" + op + "'").c_str());
    }

    CImage image;
    if (!image.LoadBMP(input)) {
        FILE* probe = std::fopen(input, "rb");
        if (!probe) {
            std::fprintf(stderr, "imagetool: cannot open '%s': %s\n", input, std::strerror(errno));
        } else {
            std::fclose(probe);
            std::fprintf(stderr, "imagetool: '%s' is not a BMP file this reader accepts\n", input);
        }
        return kInput;
    }

    std::unique_ptr<CImage> labels;
    CImage* result = &image;
    if (filter) {
        (image.*(filter->apply))();
    } else if (op == "threshold") {
        const BWValue t = static_cast<BWValue>(level);
        image.ThresholdBW(t, 0, 255);
    } else {
        CBlobGroup group;
        group.AnalizeBW(image, static_cast<BWValue>(level), static_cast<int>(minArea));
        labels.reset(group.GetImage());
        result = labels.get();
        const int n = group.GetNumBlobs();
        std::printf("%d region%s\n", n, n == 1 ? "" : "s");
    }

    if (!result->SaveBMP(output)) {
        std::fprintf(stderr, "imagetool: cannot write '%s'\n", output);
        return kOutput;
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const char* message) {
        // The library reports conversions it does not offer this way.
        std::fprintf(stderr, "imagetool: %s\n", message);
        return kInput;
    }
}
