// libFuzzer target: the whole command line of the tool over a bracket of
// three good exposures, one of which is replaced by a fuzzed frame. The run
// must end with status 0 and a finite image, or with status 1 after a message.
//
// Input: byte 0 chooses the frame (bits 0-1: position, mod 3), the format
// (bit 2: TIFF, else JPEG) and how the rest is read (bit 3: the whole file;
// else a list of edits to the good frame at that position: 3 bytes each, a
// little-endian offset into the file, mod its size, and a byte XORed there;
// a 0 byte cuts the file at that offset instead).

#include "Driver.h"
#include "ImageCache.h"
#include "ImageRecord.h"
#include "SyntheticBracket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace lumenforge;

namespace {

constexpr int kFrames = 3;
// Above this the fuzzed frame is only opened, not merged: a header may
// promise a picture of a gigabyte.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

struct Fixture {
    std::string folder;
    testing::Bracket jpeg;
    testing::Bracket tiff;
    std::vector<std::vector<uint8_t>> jpegBytes;
    std::vector<std::vector<uint8_t>> tiffBytes;
    int stderrCopy = -1; // where the tool's messages are collected
};

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        std::string pattern = (fs::temp_directory_path() / "lumenforge-fuzz-merge-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        x.folder = pattern;
        testing::BracketSpec spec;
        spec.exposures = kFrames;
        spec.prefix = "jpeg";
        if (!testing::writeBracket(spec, x.folder, x.jpeg))
            std::abort();
        spec.tiff = true;
        spec.prefix = "tiff";
        if (!testing::writeBracket(spec, x.folder, x.tiff))
            std::abort();
        for (int i = 0; i < kFrames; ++i) {
            x.jpegBytes.push_back(readAll(x.jpeg.paths[i]));
            x.tiffBytes.push_back(readAll(x.tiff.paths[i]));
        }
        const std::string messages = x.folder + "/messages";
        x.stderrCopy = ::open(messages.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (x.stderrCopy < 0)
            std::abort();
        return x;
    }();
    static const bool removed = std::atexit([] {
                                    std::error_code ec;
                                    fs::remove_all(f.folder, ec);
                                }) == 0;
    (void)removed;
    return f;
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

// The fuzzed frame's bytes.
std::vector<uint8_t> fuzzedFrame(const uint8_t* data, size_t size, std::vector<uint8_t> frame) {
    if (data[0] & 8)
        return std::vector<uint8_t>(data + 1, data + size);
    for (size_t i = 1; i + 3 <= size && !frame.empty(); i += 3) {
        const size_t at = (data[i] | size_t{data[i + 1]} << 8) % frame.size();
        if (data[i + 2] == 0)
            frame.resize(at);
        else
            frame[at] ^= data[i + 2];
    }
    return frame;
}

// Runs the tool with its standard error going to the fixture's file; the
// exit status and what was printed.
int runTool(Fixture& f, std::vector<std::string> args, std::string& messages) {
    std::vector<char*> argv;
    std::string program = "lumenforge";
    argv.push_back(program.data());
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    if (saved < 0 || ::ftruncate(f.stderrCopy, 0) != 0 || ::lseek(f.stderrCopy, 0, SEEK_SET) != 0 ||
        ::dup2(f.stderrCopy, STDERR_FILENO) < 0)
        std::abort();
    const int status = lumenforgeMain(static_cast<int>(argv.size()) - 1, argv.data());
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    messages = std::string();
    char buffer[4096];
    ::lseek(f.stderrCopy, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(f.stderrCopy, buffer, sizeof buffer)) > 0;)
        messages.append(buffer, static_cast<size_t>(n));
    return status;
}

// True when messages hold a report of a kind that is printed (not progress).
bool reportsSomething(const std::string& messages) {
    static const char* const kKinds[] = {">assert: ",   ">memory: ", ">system: ", ">parameter: ",
                                         ">resource: ", ">data: ",   ">input: "};
    for (const char* kind : kKinds) {
        if (messages.find(kind) != std::string::npos)
            return true;
    }
    return false;
}

// True when the image at path is a float RGB image whose every value is finite.
bool finiteImage(const std::string& path) {
    CachedImage image;
    if (!image.open(path))
        return false;
    const std::shared_ptr<const Image> pixels = image.loadPixels();
    if (!pixels || pixels->width <= 0 || pixels->height <= 0 ||
        pixels->type->sampleFormat != kPixelRGBFloat.sampleFormat)
        return false;
    const int samples = pixels->width * pixels->type->channels();
    for (int y = 0; y < pixels->height; ++y) {
        const float* row = pixels->floatRow(y);
        for (int i = 0; i < samples; ++i) {
            if (!std::isfinite(row[i]))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Fixture& f = fixture();
    const int position = data[0] % 4 % kFrames;
    const bool tiff = data[0] & 4;
    const testing::Bracket& bracket = tiff ? f.tiff : f.jpeg;
    const auto& good = tiff ? f.tiffBytes : f.jpegBytes;

    std::vector<std::string> args = {"-o", f.folder + "/out.exr"};
    for (int i = 0; i < kFrames; ++i) {
        writeAll(bracket.paths[i], good[i]);
        args.push_back(bracket.paths[i]);
    }
    const std::string& fuzzed = bracket.paths[position];
    writeAll(fuzzed, fuzzedFrame(data, size, good[position]));
    {
        CachedImage probe;
        if (probe.open(fuzzed) &&
            static_cast<uint64_t>(probe.width()) * static_cast<uint64_t>(probe.height()) >
                kMaxPixels)
            return 0;
    }
    fs::remove(args[1]);

    std::string messages;
    const int status = runTool(f, args, messages);
    if (status == 0) {
        if (!finiteImage(args[1])) {
            std::fprintf(stderr, "status 0 without a finite image\n%s\n", messages.c_str());
            std::abort();
        }
    } else if (status != 1 || !reportsSomething(messages)) {
        std::fprintf(stderr, "status %d\n%s\n", status, messages.c_str());
        std::abort();
    }
    dropCachedPixels();
    return 0;
}
