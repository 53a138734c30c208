// Merge benchmark: brackets of exposures at camera sizes, merged to OpenEXR.
// Prints per configuration the median over a few trials of
//   - the floor: decoding every baseline JPEG once to RGB with libjpeg-turbo,
//     in process, a row at a time into one reused row (the work of a djpeg
//     loop over the same files);
//   - a djpeg loop over the same files, when djpeg is on the PATH (Debian's
//     libjpeg-turbo-progs; scripts/install-deps installs it);
//   - each stage of the merge of the baseline JPEG bracket, run one by one
//     through the builder's operations (decode, usability, alignment,
//     patches, solve, merge, write), the merge into a whole image as with
//     lens-flare removal or JPEG-HDR output (the tool's own runs hand the
//     merged rows to the writer as they are made);
//   - the whole run of the tool's driver over the same bracket as baseline
//     JPEG, as progressive JPEG (the same coefficients) and as 8-bit TIFF,
//     each with its peak resident memory, measured in a child process of its
//     own, and the ratios to the djpeg loop, to the floor and to the baseline
//     run;
//   - with --compare, the same for other Lumenforge executables (a build of an
//     earlier version, say), and whether their output bytes equal ours;
//   - luminance-hdr-cli on the same bracket, when it is on the PATH (it is
//     never installed by this program);
// beside the goals: the baseline run within 6x the djpeg loop, the other kinds
// within 1.3x of it, and 4x faster than luminance-hdr-cli, peak memory within
// 400 MiB. For reference, the figures of the version before the merge was
// streamed, 24 MP x 7: 12.0 s and 713 MiB, luminance-hdr-cli 21.8 s, decoding
// the inputs once 0.7 s.
//
// Usage: MergeBench [trials] [megapixels...] [-n exposures...] [--compare lumenforge...]
//        (defaults: 3 trials; 6 24; 3 5 7 exposures)

#include "Driver.h"
#include "HDRBuilder.h"
#include "HdrMerge.h"
#include "ImageCache.h"
#include "Message.h"
#include "OpenExrWriter.h"
#include "ProgressiveJpeg.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"

#include "BenchSupport.h"

#include <jpeglib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace lumenforge;
namespace fs = std::filesystem;

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;

constexpr size_t kCacheBudget = size_t{100} << 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps results observable so that no measured work is optimised away.
volatile unsigned sink = 0;

// Decodes one JPEG to 8-bit RGB the plain way, a row at a time into one
// reused row, as djpeg does: the floor of any merge, with no first touch of
// a whole image's fresh memory in it.
bool decodeJpeg(const std::string& path, std::vector<JSAMPLE>& row) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<size_t>(cinfo.output_width) * 3);
    unsigned sum = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows = row.data();
        jpeg_read_scanlines(&cinfo, &rows, 1);
        sum += row[cinfo.output_scanline % row.size()];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    sink = sink + sum;
    return true;
}

enum Stage { kDecode, kUsability, kAlign, kPatches, kSolve, kMerge, kWrite, kStageCount };
constexpr const char* kStageNames[kStageCount] = {"decode", "usability", "align", "patches",
                                                  "solve",  "merge",     "write"};

// One merge, stage by stage, in the order the solver and the merge run them.
// False when a stage fails.
bool stagedMerge(const std::vector<std::string>& paths, const std::string& output,
                 double (&seconds)[kStageCount]) {
    std::fill(std::begin(seconds), std::end(seconds), 0.0);
    setCacheBudget(kCacheBudget);
    auto builder = std::make_unique<HDRBuilder>();
    for (const std::string& p : paths) {
        builder->resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
        if (!builder->slots[builder->nipi++].image->open(p))
            return false;
    }
    HDRBuilder& b = *builder;
    if (!b.sortExposures())
        return false;
    auto patches = std::make_unique<PatchSet>();
    for (int i = 0; i < b.nipi; ++i) {
        const int s = b.order[i];
        auto t = Clock::now();
        if (!b.slots[s].loadPixels())
            return false;
        seconds[kDecode] += secondsSince(t);
        t = Clock::now();
        if (!b.computeUsability(s))
            return false;
        seconds[kUsability] += secondsSince(t);
        t = Clock::now();
        if (i > 0 && !b.alignExposure(s, b.order[i - 1]))
            return false;
        seconds[kAlign] += secondsSince(t);
        t = Clock::now();
        b.gatherPatches(s, *patches);
        seconds[kPatches] += secondsSince(t);
        b.slots[s].unloadPixels();
    }
    int sumX = 0;
    int sumY = 0;
    for (int i = 0; i < b.nipi; ++i) {
        sumX += b.slots[i].xoff;
        sumY += b.slots[i].yoff;
    }
    for (int i = 0; i < b.nipi; ++i) {
        b.slots[i].xoff -= sumX / b.nipi;
        b.slots[i].yoff -= sumY / b.nipi;
    }

    auto t = Clock::now();
    ResponseSolution work = b.solution;
    double best = 1.0;
    for (int n = 1; n <= kMaxResponseDegree; ++n) {
        if (!fitResponseAndExposures(b, work, n, *patches))
            continue;
        const double e = responseError(b, work, *patches);
        if (e < best) {
            b.solution = work;
            best = e;
        }
    }
    seconds[kSolve] = secondsSince(t);
    if (!(best <= 0.3))
        return false;
    b.done |= HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN;

    t = Clock::now();
    Image out;
    out.type = &kPixelRGBFloat;
    out.width = b.slots[b.nipi - 1].width();
    out.height = b.slots[b.nipi - 1].height();
    if (!buildHDRImage(b, &out))
        return false;
    seconds[kMerge] = secondsSince(t);

    ImageRecord record = recordOf(out);
    record.header = b.slots[b.nipi - 1].record().toHeader();
    record.header.StoNits = resultStoNits(b, -1);
    record.header.flags |= kHdrStoNits;
    for (int i = b.nipi - 1; i >= 0; --i)
        b.releaseSlot(i);
    t = Clock::now();
    const size_t written = writeOpenEXR(output.c_str(), record);
    seconds[kWrite] = secondsSince(t);
    return written > 0;
}

// Wall-clock and processor seconds: on a busy machine the processor time of
// this single-threaded work is the steadier figure.
struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};

double cpuSecondsOf(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec * 1e-6;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Runs the program at path with args (args[0] is what it sees as its own
// name), its output streams discarded, and measures it like inChild.
ChildRun runProgram(const std::string& path, const std::vector<std::string>& args) {
    ChildRun run;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = secondsSince(start);
    run.cpuSeconds = cpuSecondsOf(usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMegabytes = usage.ru_maxrss / 1024.0;
    return run;
}

// The executable's full path when name is found on the PATH, else empty.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

std::string readBytes(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::vector<std::string> comparedTools;

// Runs fn in a child process, so that its peak memory is its own.
template <typename Fn> ChildRun inChild(Fn fn) {
    ChildRun run;
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn() ? 0 : 1);
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = secondsSince(start);
    run.cpuSeconds = cpuSecondsOf(usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMegabytes = usage.ru_maxrss / 1024.0;
    return run;
}

// Figures of the runs of one program over one input kind.
struct Runs {
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> peak;
    bool sameBytes = true; // as our output on the same inputs
    bool failed = false;

    void add(const ChildRun& run) {
        if (!run.ok) {
            failed = true;
            return;
        }
        seconds.push_back(run.seconds);
        cpu.push_back(run.cpuSeconds);
        peak.push_back(run.peakMegabytes);
    }
};

// One bracket in one file format, with our runs and those of the compared
// programs.
struct InputKind {
    const char* name;
    std::vector<std::string> paths;
    Runs ours;
    std::vector<Runs> others; // in the order of comparedTools
};

void benchmark(int megapixels, int exposures, int trials, const std::string& folder) {
    // 3:2 frames as cameras take them.
    const int width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * 1.5)));
    const int height = width * 2 / 3;
    testing::BracketSpec spec;
    spec.width = width;
    spec.height = height;
    spec.margin = 8;
    spec.exposures = exposures;
    spec.stopsApart = exposures > 5 ? 1 : 2;
    spec.jpegQuality = 92;
    spec.xoff.assign(exposures, 0);
    spec.yoff.assign(exposures, 0);
    for (int k = 0; k < exposures; ++k) {
        spec.xoff[k] = (k * 5) % 7 - 3; // a hand-held drift of a few pixels
        spec.yoff[k] = (k * 3) % 5 - 2;
    }
    spec.prefix = "b";
    spec.prefix += std::to_string(megapixels) + "x" + std::to_string(exposures) + "_";
    testing::Bracket bracket;
    if (!testing::writeBracket(spec, folder, bracket)) {
        std::printf("cannot write the bracket into %s\n", folder.c_str());
        return;
    }
    bracket.scene = testing::SyntheticScene(); // frees the scene's memory

    // The same bracket as baseline JPEG, as progressive JPEG (the same
    // coefficients) and as 8-bit TIFF.
    InputKind kinds[3] = {{"baseline JPEG", bracket.paths, {}, {}},
                          {"progressive JPEG", {}, {}, {}},
                          {"8-bit TIFF", {}, {}, {}}};
    for (const std::string& p : bracket.paths) {
        const std::string copy = folder + "/p_" + fs::path(p).filename().string();
        if (!testing::writeProgressiveCopy(p, copy)) {
            std::printf("cannot write %s\n", copy.c_str());
            return;
        }
        kinds[1].paths.push_back(copy);
    }
    {
        testing::BracketSpec tiffSpec = spec;
        tiffSpec.tiff = true;
        testing::Bracket tiffBracket;
        if (!testing::writeBracket(tiffSpec, folder, tiffBracket)) {
            std::printf("cannot write the TIFF bracket into %s\n", folder.c_str());
            return;
        }
        kinds[2].paths = tiffBracket.paths;
    }
    for (InputKind& kind : kinds)
        kind.others.resize(comparedTools.size());

    std::vector<double> floor;
    std::vector<double> floorCpu;
    std::vector<double> stage[kStageCount];
    const std::string output = folder + "/merged.exr";
    const std::string otherOutput = folder + "/other.exr";
    const std::string luminance = onPath("luminance-hdr-cli");
    Runs luminanceRuns;
    const std::string djpeg = onPath("djpeg");
    Runs djpegRuns;
    std::vector<JSAMPLE> row;
    for (int trial = 0; trial < trials; ++trial) {
        const auto t = Clock::now();
        const double cpu = processCpuSeconds();
        for (const std::string& p : bracket.paths)
            decodeJpeg(p, row);
        floor.push_back(secondsSince(t));
        floorCpu.push_back(processCpuSeconds() - cpu);
        if (!djpeg.empty()) {
            // One djpeg after another over the same files, as a shell loop
            // runs them; each writes its PPM to /dev/null.
            ChildRun loop;
            loop.ok = true;
            for (const std::string& p : bracket.paths) {
                const ChildRun one = runProgram(djpeg, {"djpeg", "-outfile", "/dev/null", p});
                loop.ok = loop.ok && one.ok;
                loop.seconds += one.seconds;
                loop.cpuSeconds += one.cpuSeconds;
                loop.peakMegabytes = std::max(loop.peakMegabytes, one.peakMegabytes);
            }
            djpegRuns.add(loop);
        }

        double seconds[kStageCount];
        const ChildRun staged = inChild([&] {
            // The child hands its figures back through a file.
            const bool ok = stagedMerge(bracket.paths, output, seconds);
            FILE* f = std::fopen((folder + "/stages").c_str(), "wb");
            if (f) {
                std::fwrite(seconds, sizeof seconds, 1, f);
                std::fclose(f);
            }
            return ok;
        });
        FILE* f = std::fopen((folder + "/stages").c_str(), "rb");
        if (staged.ok && f && std::fread(seconds, sizeof seconds, 1, f) == 1) {
            for (int s = 0; s < kStageCount; ++s)
                stage[s].push_back(seconds[s]);
        }
        if (f)
            std::fclose(f);

        for (InputKind& kind : kinds) {
            std::vector<std::string> args = {"lumenforge", "-o", output};
            args.insert(args.end(), kind.paths.begin(), kind.paths.end());
            kind.ours.add(inChild([&] {
                std::vector<char*> argv;
                for (std::string& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                // The progress bar would clutter the figures.
                std::freopen("/dev/null", "w", stderr);
                return lumenforgeMain(static_cast<int>(args.size()), argv.data()) == 0;
            }));
            const std::string ours = readBytes(output);
            for (size_t i = 0; i < comparedTools.size(); ++i) {
                // Called by the name ours has, so that the history in the
                // output, which names the program, is the same.
                std::vector<std::string> command = {"lumenforge", "-o", otherOutput};
                command.insert(command.end(), kind.paths.begin(), kind.paths.end());
                Runs& runs = kind.others[i];
                runs.add(runProgram(comparedTools[i], command));
                runs.sameBytes = runs.sameBytes && readBytes(otherOutput) == ours;
            }
        }
        if (!luminance.empty()) {
            std::vector<std::string> command = {luminance, "-o", folder + "/luminance.exr"};
            command.insert(command.end(), bracket.paths.begin(), bracket.paths.end());
            luminanceRuns.add(runProgram(luminance, command));
        }
    }
    for (const InputKind& kind : kinds) {
        for (const std::string& p : kind.paths)
            fs::remove(p);
    }
    fs::remove(output);
    fs::remove(otherOutput);

    const double floorS = median(floor);
    const double floatMB = width * static_cast<double>(height) * 12 / (1 << 20);
    std::printf("%2d MP (%dx%d), %d exposures:\n", megapixels, width, height, exposures);
    std::printf("  floor, in process (every file decoded to RGB once, into one reused row): "
                "%7.3f s (processor %.3f s)\n",
                floorS, median(floorCpu));
    double djpegS = 0;
    if (djpeg.empty()) {
        std::printf("  djpeg is not on the PATH (Debian: libjpeg-turbo-progs): no djpeg ratio\n");
    } else if (djpegRuns.seconds.empty()) {
        std::printf("  djpeg loop FAILED\n");
    } else {
        djpegS = median(djpegRuns.seconds);
        std::printf("  djpeg loop (one djpeg per file, PPM to /dev/null): %7.3f s (processor "
                    "%.3f s)\n",
                    djpegS, median(djpegRuns.cpu));
    }
    if (stage[0].empty()) {
        std::printf("  staged merge FAILED\n");
    } else {
        std::printf("  stages:");
        double sum = 0;
        for (int s = 0; s < kStageCount; ++s) {
            std::printf(" %s %.3f", kStageNames[s], median(stage[s]));
            sum += median(stage[s]);
        }
        std::printf("  (sum %.3f s)\n", sum);
    }
    const Runs& baseline = kinds[0].ours;
    if (baseline.seconds.empty()) {
        std::printf("  baseline JPEG run FAILED\n");
        return;
    }
    const double baseS = median(baseline.seconds);
    const double baseCpu = median(baseline.cpu);
    std::printf("  (goals: baseline JPEG within 6x the djpeg loop, the other kinds within 1.3x of "
                "it, peak memory within 400 MiB; the output alone is %.1f MiB)\n",
                floatMB);
    for (const InputKind& kind : kinds) {
        if (kind.ours.seconds.empty()) {
            std::printf("  %s: FAILED\n", kind.name);
            continue;
        }
        const double s = median(kind.ours.seconds);
        const double c = median(kind.ours.cpu);
        std::printf("  %-16s %7.3f s (processor %.3f s) = ", kind.name, s, c);
        if (djpegS > 0)
            std::printf("%5.2fx the djpeg loop, ", s / djpegS);
        std::printf("%5.2fx the floor (processor %.2fx), %.2fx baseline JPEG (processor %.2fx); "
                    "peak %6.1f MiB\n",
                    s / floorS, c / median(floorCpu), s / baseS, c / baseCpu,
                    median(kind.ours.peak));
        for (size_t i = 0; i < comparedTools.size(); ++i) {
            const Runs& other = kind.others[i];
            if (other.seconds.empty()) {
                std::printf("    %s: FAILED\n", comparedTools[i].c_str());
                continue;
            }
            std::printf("    %s: %7.3f s (processor %.3f s), peak %6.1f MiB; ours is %.2fx "
                        "faster (processor %.2fx)%s\n",
                        comparedTools[i].c_str(), median(other.seconds), median(other.cpu),
                        median(other.peak), median(other.seconds) / s, median(other.cpu) / c,
                        other.failed      ? ", some runs FAILED"
                        : other.sameBytes ? ", output bytes identical"
                                          : ", output bytes DIFFER");
        }
    }
    if (luminance.empty()) {
        std::printf("  luminance-hdr-cli is not on the PATH: not timed\n");
    } else if (luminanceRuns.seconds.empty()) {
        std::printf("  %s: FAILED\n", luminance.c_str());
    } else {
        const double s = median(luminanceRuns.seconds);
        std::printf("  %s: %7.3f s (processor %.3f s), peak %6.1f MiB; ours is %.2fx faster "
                    "(goal 4x)\n",
                    luminance.c_str(), s, median(luminanceRuns.cpu), median(luminanceRuns.peak),
                    s / baseS);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> sizes;
    std::vector<int> counts;
    std::vector<int>* list = &sizes;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-n") {
            list = &counts;
        } else if (arg == "--compare") {
            list = nullptr;
        } else if (list) {
            list->push_back(std::atoi(argv[i]));
        } else {
            comparedTools.push_back(fs::absolute(arg).string());
        }
    }
    if (sizes.empty())
        sizes = {6, 24};
    if (counts.empty())
        counts = {3, 5, 7};
    std::string folder = (fs::temp_directory_path() / "mergebench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("median of %d trials\n", trials);
    for (int mp : sizes) {
        for (int n : counts) {
            benchmark(mp, n, trials, folder);
            std::fflush(stdout);
        }
    }
    fs::remove_all(folder);
    return 0;
}
