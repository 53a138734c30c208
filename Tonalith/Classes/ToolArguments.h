#pragma once
// The command line that the compositor hands to the HDR tool, built from the
// destination's extension and the option bits.

#include "HDRIBracketingOptions.h"

#include <QString>
#include <QStringList>

namespace tonalith {

// The text after the last '.' of the last path component; empty when none.
QString pathExtension(const QString& path);

// The extension of the file the tool writes for destination: that of the
// destination, except that "tiff" becomes "tif" (the tool picks its TIFF
// writer only for "tif").
QString temporaryExtensionFor(const QString& destination);

// "-o" temporaryPath, the quality for destination's extension, the toggles
// "-a", "-e", "-f", then the inputs in order.
QStringList toolArguments(const QString& temporaryPath, const QString& destination,
                          HDRIBracketingOptions options, const QStringList& inputs);

} // namespace tonalith
