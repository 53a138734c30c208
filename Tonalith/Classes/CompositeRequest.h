#pragma once
// A merge request that passed its checks, carried by value to the background
// thread that prepares the inputs.

#include "HDRIBracketingOptions.h"

#include <QString>
#include <QStringList>

namespace tonalith {

struct CompositeRequest {
    QStringList paths;          // "paths": the source files, in order
    QString path;               // "path": the destination
    HDRIBracketingOptions mask; // "mask": the options of the run
};

} // namespace tonalith
