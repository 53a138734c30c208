#pragma once
// Shared by the reader fuzzers: each input is written to one temporary file
// with the reader's extension, opened and, when small enough, loaded.

#include "ImageCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lumenforge::fuzzing {

inline const std::string& inputPath(const char* suffix) {
    static const std::string path = [suffix] {
        std::string name = std::string("/tmp/lumenforge-fuzz-XXXXXX") + suffix;
        const int fd = ::mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
        if (fd < 0)
            std::abort();
        ::close(fd);
        return name;
    }();
    static const bool removed = [] {
        return std::atexit([] { std::remove(path.c_str()); }) == 0;
    }();
    (void)removed;
    return path;
}

inline void openAndLoad(const uint8_t* data, size_t size, const char* suffix) {
    const std::string& path = inputPath(suffix);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    CachedImage image;
    // Large pictures decode correctly but slowly; the header checks still run.
    if (image.open(path) && static_cast<uint64_t>(image.width()) * image.height() <= (1u << 22))
        image.loadPixels();
}

} // namespace lumenforge::fuzzing
