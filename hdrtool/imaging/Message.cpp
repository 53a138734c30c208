/*
 * Handles every report of the tool. Each report is kept as the latest of its kind, and kinds up to
 * input are also printed to standard error with the kind name, plus the source file's base name
 * and line when one is given. System reports append the text of errno as it stood on entry.
 * lastMessage reads the kept text back.
 */
#include "Message.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumenforge {

namespace {

constexpr const char* kKindNames[10] = {"assert", "memory", "system",  "parameter", "resource",
                                        "data",   "input",  "warning", "info",      "trace"};

// There is one slot per kind. A new report replaces the old text, so a pointer from lastMessage
// may be invalidated by the next report of that kind.
std::array<std::string, 10> lastOfKind;
std::array<bool, 10> haveLast{};

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void reportMessage(int kind, const char* message, const char* sourceFile, int line) {
    if (kind < 0 || kind > 9)
        return;
    // Saved first so that the printing below, which may change errno, still shows the caller's
    // error.
    const int savedErrno = errno;
    if (!message || !*message)
        message = "(missing message)";
    lastOfKind[kind] = message;
    haveLast[kind] = true;
    // Warning, info and trace stop here: they are kept but not printed.
    if (kind > kMsgInput)
        return;
    if (sourceFile)
        std::fprintf(stderr, "%s@%d>%s: %s", baseName(sourceFile), line, kKindNames[kind], message);
    else
        std::fprintf(stderr, "%s: %s", kKindNames[kind], message);
    if (kind == kMsgSystem)
        std::fprintf(stderr, ": %s\n", std::strerror(savedErrno));
    else
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

void reportMessagef(int kind, const char* sourceFile, int line, const char* format, ...) {
    const int savedErrno = errno;
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 4095 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Restored because reportMessage captures errno on entry for system reports.
    errno = savedErrno;
    reportMessage(kind, buffer, sourceFile, line);
}

const char* lastMessage(int kind) {
    if (kind < 0 || kind > 9 || !haveLast[kind])
        return nullptr;
    return lastOfKind[kind].c_str();
}

}  // namespace lumenforge
