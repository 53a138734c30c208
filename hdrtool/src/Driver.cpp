#include "Driver.h"

#include "HDRBuilder.h"
#include "HdrMerge.h"
#include "ImageCache.h"
#include "ImageReaders.h"
#include "ImageRecord.h"
#include "LensFlare.h"
#include "Message.h"
#include "OutputFile.h"
#include "OutputFormat.h"
#include "PhotoRecord.h"
#include "ResponseSolve.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <sys/stat.h>

namespace lumenforge {

namespace {

constexpr unsigned kDefaultRequest = HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN;
constexpr size_t kDefaultCacheMegabytes = 100;
constexpr int kProgressLabelColumn = 24;
constexpr int kProgressBarWidth = 54;
constexpr const char* kFlareLine = "Removed lens flare\n";

constexpr const char* kHelpOption = "--help";
constexpr const char* kHelpText =
    "Usage: lumenforge -o output [options] exposure...\n"
    "Merges a series of 8-bit exposures of one scene into one high-dynamic-range\n"
    "image. Options and exposures are read from left to right.\n"
    "\n"
    "  -o path   the output file; its extension picks the format: \"exr\" OpenEXR,\n"
    "            \"tif\" TIFF, \"jpg\" JPEG-HDR, anything else Radiance\n"
    "  -q n      quality 0 to 100; for TIFF 100 is 32-bit float RGB, 51 to 99\n"
    "            (the default, 90) 32-bit LogLuv, 50 and less 24-bit LogLuv\n"
    "  -a        toggles alignment (on)\n"
    "  -e        toggles the exposure solve (on)\n"
    "  -g        toggles ghost removal (off)\n"
    "  -f        toggles lens-flare removal (off)\n"
    "  -m n      image cache in megabytes (100)\n"
    "  -r path   camera response file: read, or written after the merge\n"
    "  -s x      sample-to-nits factor of the next exposure\n"
    "  --help    this text\n"
    "\n"
    "Exposures: JPEG, TIFF, Radiance, OpenEXR or BMP regular files, at most 32.\n"
    "\n"
    "LogLuv TIFF (the default for \"tif\") stores white at the equal-energy\n"
    "chromaticity, as the format's own library expects: readers that assume D65\n"
    "show a pink cast; use -q 100 for float RGB with standard colours.\n"
    "\n"
    "The image is written to a temporary file, flushed to disk and only then put\n"
    "at the output path, replacing a regular file there with its owner and mode.\n"
    "A file with several names is written into instead, so that every name shows\n"
    "the new image: a run killed during that copy leaves the file cut short under\n"
    "all of its names. A FIFO or character device is written into; a folder,\n"
    "block device or socket is refused. A symbolic link anywhere on the path is\n"
    "followed, except another user's link in a folder that all may write (as\n"
    "/tmp), which is refused. The -r file follows the same rules, but a FIFO or\n"
    "device is refused.\n"
    "\n"
    "Exit status: 0 when the output was written, 1 on any failure.\n";

// The writer an output extension selects, and the message of its failure.
struct OutputChoice {
    const char* extension; // in the writers' table
    const char* failure;
};

constexpr OutputChoice kTiffOutput = {"tif", "Error writing HDR TIFF output image"};
constexpr OutputChoice kExrOutput = {"exr", "Error writing OpenEXR output image"};
constexpr OutputChoice kJpegOutput = {"jpg", "Error writing JPEG-HDR output image"};
constexpr OutputChoice kRadianceOutput = {"hdr", "Error writing Radiance output image"};

// The extension of path's last component: the text after its last '.', empty
// when it has none.
std::string outputExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start)
        return std::string();
    return path.substr(dot + 1);
}

// Only the exact lower-case extensions pick TIFF, OpenEXR and JPEG-HDR;
// everything else gets Radiance.
const OutputChoice& chooseOutput(const std::string& path) {
    const std::string ext = outputExtension(path);
    if (ext == "tif")
        return kTiffOutput;
    if (ext == "exr")
        return kExrOutput;
    if (ext == "jpg")
        return kJpegOutput;
    return kRadianceOutput;
}

WriteFunction writerFor(const OutputChoice& choice) {
    for (const OutputFormat& f : kOutputFormats) {
        if (f.extension[0] && std::strcmp(f.extension, choice.extension) == 0)
            return f.write;
    }
    return nullptr;
}

// A decimal integer as atoi reads it (leading white space, a sign, digits,
// the rest ignored; 0 when there are none), saturated instead of overflowing.
long parseInteger(const char* text) {
    return std::strtol(text, nullptr, 10);
}

size_t cacheBytesFromMegabytes(long megabytes) {
    if (megabytes <= 0)
        return 0;
    const unsigned long limit = std::numeric_limits<size_t>::max() >> 20;
    if (static_cast<unsigned long>(megabytes) > limit)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(megabytes) << 20;
}

int clampQuality(long q) {
    return q < 0 ? 0 : q > 100 ? 100 : static_cast<int>(q);
}

// Appends line (ending in a newline) to text, which ends in a newline too,
// so that both fit the header's history field. When they do not, text is cut
// and the gap marked with " ...", so that the new line always stays whole.
std::string appendHistoryLine(std::string text, const std::string& line) {
    const size_t room = sizeof(ImageHeader::History) - 1;
    if (text.size() + line.size() > room) {
        const std::string gap = " ...\n";
        text.resize(room - line.size() - gap.size());
        text += gap;
    }
    return text + line;
}

// A name as text within one history line: a line break in it would start a
// line of its own, which a Radiance reader takes for header syntax
// ("EXPOSURE=" scales every pixel).
std::string withinLine(std::string name) {
    for (char& c : name) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return name;
}

// "<program> created HDR image from 'last' ... 'first'\n", by the inputs'
// base names, cut to fit.
std::string creationHistory(const std::string& program, const HDRBuilder& builder) {
    std::string line = withinLine(program) + " created HDR image from";
    for (int i = builder.nipi - 1; i >= 0; --i)
        line += " '" + withinLine(builder.slots[i].record().text(PhotoRecord::kFile)) + "'";
    line += '\n';
    if (line.size() < sizeof(ImageHeader::History))
        return line;
    line.resize(sizeof(ImageHeader::History) - 1 - 5);
    return line + " ...\n";
}

// The readers open an input more than once (header, then pixels), so only a
// regular file reads the same each time: a FIFO would block the second open
// for ever. A missing file passes, for its reader to report. Reports and
// returns false otherwise.
bool isRegularInput(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0 || S_ISREG(st.st_mode))
        return true;
    reportReadError(path, ReadError::Unsupported, "not a regular file");
    return false;
}

// One run; returns the exit status. All state lives here for the run.
int run(int argc, char** argv) {
    HDRBuilder builder;
    builder.progress = showProgress;
    setCacheBudget(kDefaultCacheMegabytes << 20);

    std::string outputPath;
    std::string responsePath;
    float pendingStoNits = -1.0f;
    bool removeFlare = false;
    int quality = -1;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (builder.nipi >= kMaxExposures) {
                LF_REPORT(kMsgData, "Too many input images");
                return kExitFailure;
            }
            builder.resetSolution(kDefaultRequest);
            ExposureSlot& slot = builder.slots[builder.nipi++];
            if (!isRegularInput(arg) || !slot.image->open(arg)) {
                LF_REPORTF(kMsgData, "%s: cannot open input image", arg);
                return kExitFailure;
            }
            if (pendingStoNits > 0)
                slot.image->record().setNumber(PhotoRecord::kStoNits, pendingStoNits);
            pendingStoNits = -1.0f;
            continue;
        }
        // An option that takes an argument given last acts as if not given.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (arg[1]) {
        case 'o':
            outputPath = value ? value : "";
            ++i;
            break;
        case 'r':
            responsePath = value ? value : "";
            ++i;
            break;
        case 'q':
            if (value)
                quality = clampQuality(parseInteger(value));
            ++i;
            break;
        case 'm':
            if (value)
                setCacheBudget(cacheBytesFromMegabytes(parseInteger(value)));
            ++i;
            break;
        case 's':
            if (value) {
                const float s = std::strtof(value, nullptr);
                // An infinite factor would poison every radiance of the merge.
                pendingStoNits = std::isfinite(s) ? s : -1.0f;
            }
            ++i;
            break;
        case 'a':
            builder.request ^= HDR_ALIGN;
            break;
        case 'e':
            builder.request ^= HDR_EXPOSURES;
            break;
        case 'g':
            builder.request ^= HDR_GHOSTS;
            break;
        case 'f':
            removeFlare = !removeFlare;
            break;
        default:
            if (std::strcmp(arg, kHelpOption) == 0) {
                std::fputs(kHelpText, stdout);
                return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
            }
            LF_REPORTF(kMsgInput, "Unknown option: %s", arg);
            return kExitFailure;
        }
    }

    if (outputPath.empty()) {
        LF_REPORT(kMsgInput, "No -o output specified");
        return kExitFailure;
    }
    if (builder.nipi == 0) {
        LF_REPORT(kMsgInput, "No input images specified");
        return kExitFailure;
    }

    if (!responsePath.empty() && readResponse(builder, responsePath)) {
        // A response that overflows or is nowhere positive would give a ruined
        // image; the file would ruin every later run too.
        if (!responseUsable(builder.solution)) {
            LF_REPORTF(kMsgData,
                       "%s: camera response is not finite and positive over the 8-bit values",
                       responsePath.c_str());
            return kExitFailure;
        }
        responsePath.clear();
    }

    const ExposureSlot& last = builder.slots[builder.nipi - 1];
    const OutputChoice& choice = chooseOutput(outputPath);
    // Lens-flare removal and the JPEG-HDR writer need the whole image; the
    // other writers take the merged rows as they are made, when the inputs
    // can be merged that way.
    std::unique_ptr<MergedRows> rows;
    if (!removeFlare && &choice != &kJpegOutput) {
        bool failed = false;
        rows = openHDRRows(builder, last.width(), last.height(), failed);
        if (failed) {
            LF_REPORT(kMsgData, "Failure generating HDR image");
            return kExitFailure;
        }
    }
    Image out;
    out.type = &kPixelRGBFloat;
    out.width = last.width();
    out.height = last.height();
    if (!rows) {
        if (!buildHDRImage(builder, &out)) {
            LF_REPORT(kMsgData, "Failure generating HDR image");
            return kExitFailure;
        }
        if (!responsePath.empty())
            writeResponse(builder, responsePath);
    }

    ImageHeader header = last.record().toHeader();
    header.flags &= ~(kHdrExpTime | kHdrAperture | kHdrASA | kHdrQuality);
    header.StoNits = resultStoNits(builder, -1);
    header.flags |= kHdrStoNits;
    if (quality >= 0) {
        header.Quality = quality;
        header.flags |= kHdrQuality;
    }
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";
    setHeaderText(header.History, creationHistory(program, builder).c_str());
    header.flags |= kHdrHistory;

    auto releaseExposures = [&builder] {
        for (int i = builder.nipi - 1; i >= 0; --i) {
            builder.releaseSlot(i);
            --builder.nipi;
        }
    };
    ImageRecord record;
    if (rows) {
        record.width = out.width;
        record.height = out.height;
        record.type = out.type;
        record.source = rows.get();
    } else {
        releaseExposures();
        // A failed flare removal is no failure: the image is written without
        // the flare line.
        if (removeFlare && removeLensFlare(out, showProgress))
            setHeaderText(header.History, appendHistoryLine(header.History, kFlareLine).c_str());
        record = recordOf(out);
    }
    record.pixelAspect = 1.0f;
    record.header = header;

    const WriteFunction write = writerFor(choice);
    const bool written = write && writeOutputFile(write, outputPath, record);
    if (rows) {
        // The merge runs within the write: its failure is the run's, and
        // the response is kept only when the merge did not fail.
        if (rows->failed()) {
            LF_REPORT(kMsgData, "Failure generating HDR image");
            return kExitFailure;
        }
        rows.reset();
        if (!responsePath.empty())
            writeResponse(builder, responsePath);
        releaseExposures();
    }
    if (!written) {
        LF_REPORT(kMsgData, choice.failure);
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace

int showProgress(const char* label, int percent) {
    if (!label)
        label = "";
    const int stars = percent * kProgressBarWidth / 100;
    std::fprintf(stderr, "%*s ", kProgressLabelColumn, label);
    for (int i = 0; i < stars; ++i)
        std::fputc('*', stderr);
    std::fputc(percent >= 100 ? '\n' : '\r', stderr);
    std::fflush(stderr);
    return 1;
}

int lumenforgeMain(int argc, char** argv) {
    // The library reports its failures and returns; only an allocation that
    // the standard library makes for it can still throw. That must end the
    // run with the failure status, not abort it.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        LF_REPORT(kMsgMemory, "Out of memory");
    } catch (const std::exception& e) {
        LF_REPORTF(kMsgAssert, "Unexpected failure: %s", e.what());
    }
    return kExitFailure;
}

} // namespace lumenforge
