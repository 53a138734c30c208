// Writes a sample bracket (five JPEG exposures two stops apart, with camera
// EXIF calibration) into a folder, for trying Lumenforge by hand:
//   lumenforge-sample-bracket <folder>
// Prints the paths written, one a line.

#include "SyntheticBracket.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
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
