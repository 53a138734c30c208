// Writes a sample bracket (five JPEG exposures two stops apart, with camera
// EXIF calibration) into a folder, for trying Lumenforge by hand:
//   lumenforge-sample-bracket <folder>
// Makes the folder (and those above it) when it is not there. Prints the paths
// written, one a line.

#include "SyntheticBracket.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    if (error) {
        std::fprintf(stderr, "%s: cannot make the folder %s: %s\n", argv[0], argv[1],
                     error.message().c_str());
        return 1;
    }
    lumenforge::testing::BracketSpec spec;
    spec.width = 1200;
    spec.height = 800;
    spec.exposures = 5;
    spec.stopsApart = 2;
    spec.prefix = "sample";
    lumenforge::testing::Bracket bracket;
    if (!lumenforge::testing::writeBracket(spec, argv[1], bracket)) {
        std::fprintf(stderr, "%s: cannot write the bracket into %s\n", argv[0], argv[1]);
        return 1;
    }
    for (const std::string& path : bracket.paths)
        std::printf("%s\n", path.c_str());
    return 0;
}
