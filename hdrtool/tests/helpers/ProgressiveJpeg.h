#pragma once
// Progressive JPEG fixtures made from baseline ones without decoding them, so
// that both hold the same coefficients.

#include <string>

namespace lumenforge::testing {

// Rewrites the baseline JPEG at from as a progressive one at to, with the same
// coefficients and APP1 segments. Refined, its scans send every bit of every
// coefficient, and libjpeg decodes the pixels of the original; unrefined, they
// leave the lowest bit of the AC coefficients unsent, as a file cut before its
// last refinement scans does, and libjpeg smooths its blocks as it decodes.
// False when either file cannot be opened.
bool writeProgressiveCopy(const std::string& from, const std::string& to, bool refined = true);

} // namespace lumenforge::testing
