#pragma once
// Runs the Lumenforge executable under test as a child process, as the
// compositor does, and collects its exit status and output streams.

#include <string>
#include <vector>

namespace lumenforge::testing {

// Generous: a merge under the sanitizers takes well under a second here.
inline constexpr int kRunTimeoutSeconds = 120;

struct RunResult {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs the tool with args (in folder cwd when given), collecting both output
// streams, and kills it when it has not finished within the timeout.
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd = std::string());

} // namespace lumenforge::testing
