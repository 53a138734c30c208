#pragma once
// A check of an OpenEXR file's headers made before the library reads them:
// the library allocates what an attribute or an offset table declares before
// it finds that the file is shorter, so declared sizes are held against the
// file's length first.

#include <string>

namespace lumenforge {

// False, after a "Truncated file", "Format error" or "Read error" report, when
// a declared size cannot fit in the file. True for files that are not
// OpenEXR at all (the library then says so itself).
bool checkOpenExrStructure(const std::string& path);

} // namespace lumenforge
