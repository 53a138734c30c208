/*
 * Reduces the tool's standard error to a short report. appendToolOutput keeps a bounded tail while
 * the tool runs. toolReport walks that tail backwards line by line, and readable turns each kept
 * line into text without control characters, reporter prefix or excess length.
 */
#include "ToolReport.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace tonalith {

namespace {

constexpr qsizetype kMaxLines = 2;
constexpr qsizetype kMaxLineLength = 200;

// The reporter's prefix: "<source file>@<line>><kind>: ", or "<kind>: " alone.
const QRegularExpression& reporterPrefix() {
    static const QRegularExpression prefix(
        QStringLiteral("^(?:[^ ]*@[0-9]+>)?(?:assert|memory|system|parameter|resource|data|"
                       "input): "));
    return prefix;
}

QString readable(const QByteArray& line) {
    QString text = QString::fromUtf8(line);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    text.remove(reporterPrefix());
    text = text.trimmed();
    if (text.size() > kMaxLineLength)
        text = text.left(kMaxLineLength - 1) + QChar(0x2026);
    return text;
}

} // namespace

void appendToolOutput(QByteArray& tail, const QByteArray& output) {
    tail += output;
    // Drops the oldest bytes: with 8000 kept and 500 appended, the first 308 go.
    if (tail.size() > kToolReportTailBytes)
        tail.remove(0, tail.size() - kToolReportTailBytes);
}

QString toolReport(const QByteArray& output) {
    QStringList lines;
    qsizetype end = output.size();
    // Stops after two kept lines; skipped lines do not count.
    while (end > 0 && lines.size() < kMaxLines) {
        qsizetype begin = end;
        // Stops at '\n' or '\r', so carriage-return progress updates count as separate lines.
        while (begin > 0 && output[begin - 1] != '\n' && output[begin - 1] != '\r')
            --begin;
        const QByteArray line = output.mid(begin, end - begin);
        // end skips the separator; a "\r\n" pair yields an empty line between them, skipped below.
        end = begin - 1;
        if (line.isEmpty() || line.startsWith(' '))
            continue;
        const QString text = readable(line);
        if (!text.isEmpty())
            lines.prepend(text);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tonalith
