#pragma once
// The tool's one way of reporting. Every failure is reported once, where it is
// found; callers above only return false, 0 or null.

namespace lumenforge {

enum MessageKind : int {
    kMsgAssert = 0,
    kMsgMemory = 1,
    kMsgSystem = 2,  // printed with the text of the current errno
    kMsgParameter = 3,
    kMsgResource = 4,
    kMsgData = 5,
    kMsgInput = 6,
    kMsgWarning = 7,  // kept, not printed
    kMsgInfo = 8,     // kept, not printed
    kMsgTrace = 9,    // kept, not printed
};

// Prints "<base name of sourceFile>@<line>><kind name>: <message>" on standard
// error (or "<kind name>: <message>" without a source file) for kinds 0 to 6.
// Kinds above 9 are ignored. Never ends the process.
void reportMessage(int kind, const char* message, const char* sourceFile, int line);

// printf-style convenience over reportMessage.
void reportMessagef(int kind, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The last message of a kind, or null when none was reported.
const char* lastMessage(int kind);

}  // namespace lumenforge

#define LF_REPORT(kind, message) ::lumenforge::reportMessage((kind), (message), __FILE__, __LINE__)
#define LF_REPORTF(kind, ...) ::lumenforge::reportMessagef((kind), __FILE__, __LINE__, __VA_ARGS__)
