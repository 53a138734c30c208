#pragma once
// What the HDR tool said about a run: the last lines of its messages on
// standard error, its reporting channel, as short text for the user to read.

#include <QByteArray>
#include <QString>

namespace tonalith {

// The tail of the tool's standard error that is kept while it runs: enough for
// its last messages, whatever it wrote before.
inline constexpr qsizetype kToolReportTailBytes = 8192;

// Appends output to tail, keeping only its last kToolReportTailBytes.
void appendToolOutput(QByteArray& tail, const QByteArray& output);

// The tool's last message lines (at most two, each cut to a line's length),
// without the reporter's "<source>@<line>><kind>: " prefix, joined by
// newlines. Progress bars (lines that start with spaces) and empty lines are
// skipped, control characters become spaces. Empty when the tool said nothing.
// Only ever shown: nothing the tool prints can reach a command or a path.
QString toolReport(const QByteArray& output);

} // namespace tonalith
