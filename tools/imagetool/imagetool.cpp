// imagetool: applies one image library operation to a picture file and
// writes the result.
//
//   imagetool OPERATION INPUT OUTPUT [ARGS...] [OPTIONS]
//
// Input, by its signature: BMP (every common variant), PNG, JPEG, GIF, TIFF,
// PNM, PSD, TGA. Output by extension: .bmp, .png, .jpg/.jpeg, .tga,
// .tif/.tiff, .ppm/.pnm. Exit status: 0 done, 1 usage error, 2 input not
// read, 3 output (or standard output) not written.
#include "Progress.h"
#include "Regions.h"
#include "Streaming.h"
#include "StreamBlobs.h"
#include "ToolFiles.h"
#include "Transparency.h"

#include <Image.h>
#include <ImageFile.h>
#include <ImageStream.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The numeric values are the process's exit codes, as the help text lists them, so scripts may
// depend on them. Run and Usage return them as plain int, and FinishStdout may still turn kOk into
// kOutput at the very end.
enum ExitStatus { kOk = 0, kUsage = 1, kInput = 2, kOutput = 3 };

// The step under way, for a report of memory running out: its words and
// the status a failure in it gives.
struct Step {
    // The defaults cover an allocation that fails before the first SetStep, for instance while the
    // arguments are collected: the report then reads "out of memory while starting" and the exit
    // status is 2.
    std::string what = "starting";
    int status = kInput;
};
// Global because main's bad_alloc handler reads it after Run's locals have been unwound. Run
// updates it directly or through SetStep, which is also handed to StreamBlobs as a callback.
Step g_step;

// The string is assigned first because that can itself run out of memory. If it throws, the status
// has not been touched either, so the words and the status still describe the same earlier step.
void SetStep(const std::string& what, int status) {
    g_step.what = what;
    g_step.status = status;
}

// Records the step before the progress display is started, so an allocation that fails from then
// on is already reported under the new step. The label is for the display, while the longer
// wording in "what" completes the sentence "out of memory while ...".
void BeginStep(Progress& progress, const std::string& label, const std::string& what, int status) {
    SetStep(what, status);
    progress.Begin(label, 0);
}

// One operation without arguments. The member pointer serves both routes through Run: it is handed
// to the band pipeline when streaming, or called on the loaded image when the whole picture is
// held.
struct Filter {
    const char* name;
    void (CImage::*apply)();
    const char* help;
};

// This table drives both the help listing and the lookup in FindFilter, so a new row appears in
// both. Run tests for a filter before it compares the names "convert", "threshold" and "blobs", so
// a row with one of those names would hide that operation.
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

// The text is printed in three parts so that the filter rows can come from kFilters. In the last
// part each "%-22s %s" line takes two strings from the argument list in order, so a new line needs
// its pair at the matching place. An empty first string leaves the name column blank and continues
// the entry above.
void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "usage: imagetool OPERATION INPUT OUTPUT [ARGS...] [OPTIONS]\n"
                 "\n"
                 "Reads INPUT, applies OPERATION and writes OUTPUT.\n"
                 "\n"
                 "Formats:\n"
                 "  read     by INPUT's first bytes, whatever its name: BMP (uncompressed\n"
                 "           1/4/8/16/24/32 bits, RLE4, RLE8, bit fields, top-down, OS/2 and\n"
                 "           V4/V5 headers), PNG, JPEG, GIF (first frame), TIFF (first page),\n"
                 "           PNM (P1-P6, ASCII and binary, maxval up to 65535), PSD (RGB),\n"
                 "           TGA; other formats (Radiance HDR, WebP, ...) are refused by name\n"
                 "  written  by OUTPUT's extension: .bmp (24-bit), .png, .jpg or .jpeg, .tga,\n"
                 "           .tif or .tiff, .ppm or .pnm (binary P6)\n"
                 "\n"
                 "Operations:\n"
                 "  %-22s %s\n",
                 "convert", "read and write, nothing else");
    for (const Filter& f : kFilters) std::fprintf(out, "  %-22s %s\n", f.name, f.help);
    std::fprintf(out,
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "\n"
                 "Options:\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "\n"
                 "Every operation runs a band of rows at a time, in bounded memory (blobs:\n"
                 "plus some bytes a region, reading INPUT two times, three with --colour).\n"
                 "RLE BMP files, BMP files with alpha, inputs other than regular files,\n"
                 "and other formats (for blobs, any) into a .bmp that is no regular file\n"
                 "(a pipe) take the whole picture in memory.\n"
                 "\n"
                 "Numbers are plain decimal digits. Outputs replace their files only when\n"
                 "complete: a failed run leaves an existing OUTPUT as it was. Work that\n"
                 "lasts over a second shows its progress on stderr when stderr is a\n"
                 "terminal.\n"
                 "\n"
                 "Environment:\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "  %-22s %s\n"
                 "\n"
                 "Exit status:\n"
                 "  0  done\n"
                 "  1  usage error (operation, arguments, options, output extension)\n"
                 "  2  INPUT not read (missing, not a regular file, not an image, damaged),\n"
                 "     or memory ran out reading or working on it\n"
                 "  3  OUTPUT, the table or standard output not written (memory running\n"
                 "     out while writing included)\n",
                 "threshold LEVEL", "grey below LEVEL (0-255) becomes black, the rest white",
                 "blobs LEVEL MINAREA", "label the 8-connected regions of grey >= LEVEL (0-255)",
                 "", "and print \"N regions\", counting those of MINAREA pixels or more;",
                 "", "the others are dropped. Regions drawn as grey levels",
                 "--quality N", "JPEG quality 1-100 (default 90)",
                 "--table FILE.csv", "blobs: write label,area,x,y of each region (y down)",
                 "--colour", "blobs: draw regions in colours neighbours do not share",
                 "--sync", "return only once the outputs are on the disk",
                 "--threads N", "worker threads, 0 (all cores, the default) to 256;",
                 "", "overrides IMAGELIB_THREADS",
                 "--background R,G,B", "flatten a picture with alpha onto this colour",
                 "", "(each 0-255); without it the alpha is dropped, with a warning",
                 "--max-pixels N", "refuse compressed pictures (RLE BMP, PNG, JPEG, GIF, TIFF,",
                 "", "RLE TGA and PSD) of more than N pixels, before decoding",
                 "", "(default 268435456, 2^28; 0: no limit)",
                 "--whole", "hold the whole picture in memory even where the operation",
                 "", "could run a band of rows at a time",
                 "--band-rows N", "rows of a band (default: about 8 MiB of them)",
                 "--verbose", "say on stderr which of the two ran, and why",
                 "IMAGELIB_THREADS=N", "starting thread count (unset or 0: all cores)",
                 "IMAGELIB_SIMD=NAME", "cap the vector instructions: scalar, sse4, avx2,",
                 "", "avx512, neon, sve, wasm (--version names the one in use)");
}

// Returns kUsage so that a caller can report and leave in a single statement, "return Usage(...)".
// The message goes to stderr, which keeps standard output free for results.
int Usage(const std::string& message) {
    std::fprintf(stderr, "imagetool: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'imagetool --help'.\n");
    return kUsage;
}

// A number of plain decimal digits (no sign, no spaces) in [lo, hi].
bool ParseNumber(const char* text, long lo, long hi, long* out) {
    // Without this test an empty argument would skip the loop and pass as 0 wherever lo is 0.
    if (*text == '\0') return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so parsing stops as soon as the value is too large: "300" with
        // hi = 256 goes 3, 30, 300 and fails there. The lower bound has to wait for the last
        // digit, since "12" with lo = 10 passes through 1. On failure *out keeps its old value.
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = v;
    return true;
}

// The match is exact and case-sensitive. A null result does not yet mean an unknown operation,
// because Run then tries the ones that are not in the table. The pointer refers to the static
// table and stays valid for the whole run.
const Filter* FindFilter(const std::string& name) {
    for (const Filter& f : kFilters)
        if (name == f.name) return &f;
    return nullptr;
}

// Standard output must reach its destination: a failure is an output error.
int FinishStdout(int status) {
    // Output is buffered, so a full disk may show only at the flush. The stream's error flag is
    // tested as well because an earlier write may have failed even though this flush succeeds. EIO
    // stands in when errno holds no reason.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "imagetool: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
        // An earlier failure keeps its own status; only a run that had succeeded so far becomes an
        // output error.
        return status == kOk ? kOutput : status;
    }
    return status;
}

// Parses and checks the whole command line before touching any file, then tries to stream the
// operation by bands. If streaming is ruled out or declined, it reads the whole picture, works on
// it and writes it. Failures come back as an exit status with the message already printed, while
// exceptions from the library or from allocation are left to main.
int Run(int argc, char** argv) {
    std::vector<std::string> args;
    std::string table;
    bool bColour = false;
    bool bTable = false;
    // -1 means "not given" here and for threads: the accepted values start at 1 and 0, so it
    // cannot clash with a real one. For bandRows 0 plays that part, since the option accepts only
    // 1 and up.
    long quality = -1;
    long threads = -1;
    Background background{};
    // Needed beside the colour itself, because 0,0,0 is a valid background and could not be told
    // from "no background given".
    bool bBackground = false;
    bool bWhole = false, bVerbose = false;
    long bandRows = 0;
    // Options and operands may be mixed freely, as operands are simply collected in order.
    // Arguments take effect from left to right: a repeated option keeps its last value, and --help
    // or --version ends the run at once unless an earlier argument was already refused.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp(stdout);
            return kOk;
        } else if (a == "--version") {
            std::printf("imagetool %s (simd: %s)\n", IMAGELIB_VERSION_STRING, CImage::GetSimdTarget());
            return kOk;
        } else if (a == "--colour" || a == "--color") {
            bColour = true;
        } else if (a == "--whole") {
            bWhole = true;
        } else if (a == "--verbose") {
            bVerbose = true;
        } else if (a == "--sync") {
            CImage::SetDurableSaves(true);
        } else if (a == "--table" || a == "--quality" || a == "--threads" || a == "--background" ||
                   a == "--max-pixels" || a == "--band-rows") {
            // The next argument is taken as the value whatever it looks like, so "--table --sync"
            // names a table file "--sync" and does not turn syncing on.
            if (i + 1 >= argc) return Usage("'" + a + "' needs a value");
            const char* value = argv[++i];
            if (a == "--table") {
                bTable = true;
                table = value;
            } else if (a == "--threads") {
                if (!ParseNumber(value, 0, 256, &threads))
                    return Usage("'--threads' takes a number from 0 (all cores) to 256");
            } else if (a == "--band-rows") {
                if (!ParseNumber(value, 1, 1000000000L, &bandRows))
                    return Usage("'--band-rows' takes a number of rows from 1");
            } else if (a == "--max-pixels") {
                long pixels = 0;
                if (!ParseNumber(value, 0, 1000000000000000000L, &pixels))
                    return Usage("'--max-pixels' takes a number of pixels (0: no limit)");
                CImage::SetMaxDecodedPixels(static_cast<unsigned long long>(pixels));
            } else if (a == "--background") {
                if (!ParseBackground(value, &background))
                    return Usage("'--background' takes R,G,B: three numbers from 0 to 255");
                bBackground = true;
            } else if (!ParseNumber(value, 1, 100, &quality)) {
                return Usage("'--quality' takes a number from 1 to 100");
            }
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return Usage("unknown option '" + a + "'");
        } else {
            args.push_back(a);
        }
    }
    if (args.size() < 3) return Usage("expected OPERATION INPUT OUTPUT");

    const std::string& op = args[0];
    // These pointers, and the reference above, look into the strings of args, so args must not
    // change from here on.
    const char* input = args[1].c_str();
    const char* output = args[2].c_str();
    // Cannot wrap below zero, because fewer than three operands were refused above. For "threshold
    // in.png out.png 128" it is 1, and the level is args[3].
    const size_t extra = args.size() - 3;

    const Filter* filter = FindFilter(op);
    long level = 0, minArea = 0;
    if (filter || op == "convert") {
        if (extra != 0) return Usage("'" + op + "' takes no arguments");
    } else if (op == "threshold") {
        // The count is tested first, and the short circuit keeps args[3] from being read when it
        // does not exist. The blobs branch relies on the same order for args[3] and args[4].
        if (extra != 1 || !ParseNumber(args[3].c_str(), 0, 255, &level))
            return Usage("'threshold' takes one LEVEL from 0 to 255");
    } else if (op == "blobs") {
        if (extra != 2 || !ParseNumber(args[3].c_str(), 0, 255, &level) ||
            !ParseNumber(args[4].c_str(), 0, 1000000000L, &minArea))
            return Usage("'blobs' takes LEVEL (0-255) and MINAREA (0 or more)");
    } else {
        return Usage("unknown operation '" + op + "'");
    }
    if ((bTable || bColour) && op != "blobs") return Usage("'--table' and '--colour' go with 'blobs'");
    // The output's format is settled from its name alone, before INPUT is opened, so a wrong
    // extension costs no decoding work.
    const OutputFormat format = OutputFormatFor(output);
    if (format == OutputFormat::kNone)
        return Usage("cannot tell the format of '" + std::string(output) +
                     "': use .bmp, .png, .jpg, .jpeg, .tga, .tif, .tiff, .ppm or .pnm");
    if (quality >= 0 && format != OutputFormat::kJpeg) return Usage("'--quality' is for .jpg and .jpeg outputs");

    // The library reads both variables at their first use, which a small
    // picture may never reach: asked now, a bad value warns on every run.
    if (threads >= 0)
        CImage::SetThreadCount(static_cast<unsigned>(threads));
    else
        CImage::GetThreadCount();
    CImage::GetSimdTarget();
    // A null stream is passed when stderr is not a terminal, so that logs and pipes get no
    // progress display.
    Progress progress(isatty(STDERR_FILENO) ? stderr : nullptr);
    const int jpegQuality = quality < 0 ? 90 : static_cast<int>(quality);

    // Row-local operations run by band where the formats allow.
    std::string why, warning;
    // Holds the reason that --verbose gives for the whole-picture route. It stays as set here when
    // --whole was given; otherwise StreamBlobs gets a pointer to it, or the reason from
    // RunStreamed replaces it.
    std::string wholeWhy = "--whole given";
    if (op == "blobs" && !bWhole) {
        // Streams in memory of the width and the regions (and their neighbours).
        BlobsRun run{input, output, format, static_cast<BWValue>(level), static_cast<int>(minArea),
                     bTable ? table.c_str() : nullptr, bColour, static_cast<UINT>(bandRows)};
        run.quality = jpegQuality;
        run.pBackground = bBackground ? &background : nullptr;
        const int status = StreamBlobs(run, progress, &wholeWhy, &SetStep);
        // Only kStreamDeclined leads on to the whole-picture code below. Any other status, success
        // or failure, is final, and Run adds no error message of its own to it.
        if (status != kStreamDeclined) {
            if (bVerbose && status == kOk)
                std::fprintf(stderr, "imagetool: streaming in %s passes over the bands\n", bColour ? "three" : "two");
            return status;
        }
    } else if (!bWhole) {
        g_step.what = "running " + op + " on '" + args[1] + "'";
        g_step.status = kInput;
        // For "convert" the pipeline stays empty, so the rows go from reader to writer without an
        // operation. The threshold arguments are the same as in the whole-picture branch below,
        // which keeps both routes giving the same result.
        CBandPipeline steps;
        if (filter)
            steps.Filter(filter->apply);
        else if (op == "threshold")
            steps.ThresholdBW(static_cast<BWValue>(level), 0, 255);
        const StreamOutcome o =
            RunStreamed(input, output, format, jpegQuality, static_cast<UINT>(bandRows),
                        bBackground ? &background : nullptr, steps, &progress,
                        op == "convert" ? "writing " + args[2] : op + " " + args[1]);
        // kWhole means that the picture cannot go by bands, which is no error: control falls
        // through to the whole-picture route with o.why as the reason. The other outcomes end the
        // run here.
        if (o.status != StreamOutcome::kWhole) {
            // Progress may be drawing on the same terminal, so it is ended before anything is
            // printed to stderr directly. Where work goes on after a message, progress.Say is used
            // instead.
            progress.End();
            if (bVerbose && o.status == StreamOutcome::kDone)
                std::fprintf(stderr, "imagetool: streaming in bands of %u rows\n", o.bandRows);
            if (!o.warning.empty()) std::fprintf(stderr, "imagetool: '%s': %s\n", input, o.warning.c_str());
            if (o.status == StreamOutcome::kInputFailed) {
                std::fprintf(stderr, "imagetool: '%s': %s\n", input, o.why.c_str());
                return kInput;
            }
            if (o.status == StreamOutcome::kOutputFailed) {
                std::fprintf(stderr, "imagetool: cannot write '%s': %s\n", output, o.why.c_str());
                return kOutput;
            }
            return kOk;
        }
        wholeWhy = o.why;
    }
    if (bVerbose) progress.Say("imagetool: whole picture: " + wholeWhy + "\n");

    CImage image;
    BeginStep(progress, "reading " + args[1], "reading '" + args[1] + "'", kInput);
    if (!ReadPicture(input, &image, bBackground ? &background : nullptr, &warning, &why)) {
        progress.End();
        std::fprintf(stderr, "imagetool: '%s': %s\n", input, why.c_str());
        return kInput;
    }
    if (!warning.empty()) progress.Say("imagetool: '" + args[1] + "': " + warning + "\n");
    BeginStep(progress, op + " " + args[1], "running " + op + " on '" + args[1] + "'", kInput);

    std::unique_ptr<CImage> labels;
    // Points at whichever picture is to be written: the input itself, changed in place or left
    // alone, or the separate region picture. "labels" is declared outside the branches so that it
    // outlives this pointer's use in the writing code.
    CImage* result = &image;
    std::string summary;
    std::vector<Region> regions;
    if (filter) {
        (image.*(filter->apply))();
    } else if (op == "threshold") {
        image.ThresholdBW(static_cast<BWValue>(level), 0, 255);
    } else if (op == "blobs") {
        // The group lives only in this branch, so all that is needed later, the region list and
        // the drawn picture, is taken from it here.
        CBlobGroup group;
        group.AnalizeBW(image, static_cast<BWValue>(level), static_cast<int>(minArea));
        const UINT w = image.GetWidth(), h = image.GetHeight();
        regions = KeptRegions(group, w, h, static_cast<int>(minArea));
        labels = bColour ? ColourLabels(group, w, h) : GreyLabels(group, w, h);
        // A null picture is reported as memory running out and gives status 3, although the step
        // recorded for this stage carries status 2.
        if (!labels) {
            progress.End();
            std::fprintf(stderr, "imagetool: not enough memory for the region picture\n");
            return kOutput;
        }
        result = labels.get();
        const size_t n = regions.size();
        // Gives "1 region", but "0 regions" and "2 regions". The line is held back until the
        // outputs are written, so a failed run does not print a count.
        summary = std::to_string(n) + (n == 1 ? " region\n" : " regions\n");
    }

    // From here on, running out of memory counts as an output failure, status 3 instead of 2.
    BeginStep(progress, "writing " + args[2], "writing '" + args[2] + "'", kOutput);
    if (!bTable) {
        if (!WritePicture(output, *result, format, jpegQuality, &progress, &why)) {
            progress.End();
            std::fprintf(stderr, "imagetool: cannot write '%s': %s\n", output, why.c_str());
            return kOutput;
        }
    } else {
        // Both outputs are written in full before either takes its name: a
        // failure leaves both as they were.
        PictureOutput picture;
        CFileWriter tableFile;
        // Shared ending for the failures below: it closes the progress display, names the file
        // concerned and returns the status to pass on. The name is a parameter because either of
        // two files may be the one that failed.
        const auto fail = [&](const char* name, const std::string& reason) {
            progress.End();
            std::fprintf(stderr, "imagetool: cannot write '%s': %s\n", name, reason.c_str());
            return kOutput;
        };
        // Falls back to EIO when the writer recorded no error number, as strerror(0) would
        // describe a success.
        const auto tableReason = [&] { return std::string(std::strerror(tableFile.Error() ? tableFile.Error() : EIO)); };
        const std::string text = RegionTable(regions);
        // The short circuit skips the write when the file could not be opened, and either failure
        // takes its reason from the same writer. The table goes first, so a bad table path is
        // found before the picture is encoded.
        if (!tableFile.Open(table.c_str()) || !tableFile.Write(text.data(), text.size()))
            return fail(table.c_str(), tableReason());
        if (!PreparePicture(output, *result, format, jpegQuality, &progress, &picture, &why)) return fail(output, why);
        if (!tableFile.Commit()) return fail(table.c_str(), tableReason());
        if (!picture.Commit(&why)) return fail(output, why);
    }
    // The display is closed before the summary goes out, since stderr and stdout may be the same
    // terminal.
    progress.End();
    if (!summary.empty()) std::fputs(summary.c_str(), stdout);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    int status = kInput;
    try {
        status = Run(argc, argv);
    } catch (const char* message) {
        // The library reports conversions it does not offer this way.
        std::fprintf(stderr, "imagetool: %s\n", message);
        status = kInput;
    } catch (const std::bad_alloc&) {
        // Uses the step recorded last, so the same exception gives 2 while reading or working and
        // 3 while writing.
        std::fprintf(stderr, "imagetool: out of memory while %s\n", g_step.what.c_str());
        status = g_step.status;
    }
    // Both normal returns and the handled exceptions come through here, so even --help ends with 3
    // when its text cannot be written.
    return FinishStdout(status);
}
