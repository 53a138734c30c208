#pragma once
// Runs the Lumenforge executable under test as a child process, as the
// compositor does, and collects its exit status and output streams.

#include <string>
#include <sys/types.h>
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

// The unprivileged account a test run as root drops to where permissions must bind.
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// runTool as that account (the test must run as root); its files must be reachable.
RunResult runToolUnprivileged(const std::vector<std::string>& args);

} // namespace lumenforge::testing
