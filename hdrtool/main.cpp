// Lumenforge: merges a bracketed series of 8-bit exposures into one
// high-dynamic-range image. See Driver.h for the command line.

#include "Driver.h"

int main(int argc, char** argv) {
    return lumenforge::lumenforgeMain(argc, argv);
}
