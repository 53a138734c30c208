// libFuzzer target: BMP files through the image cache.
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumenforge::fuzzing::openAndLoad(data, size, ".bmp");
    return 0;
}
