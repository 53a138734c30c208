// Stands in for the HDR tool in the compositor's tests. Driven by environment
// variables (the compositor passes its own arguments):
//   FAKE_TOOL_STATUS     exit status (default 0)
//   FAKE_TOOL_SLEEP_MS   pause before exiting
//   FAKE_TOOL_WRITE      when "1", writes a small file at the "-o" path
//   FAKE_TOOL_OUTPUT_BYTES  size of that file instead (a repeating pattern)
//   FAKE_TOOL_SIGNAL     when set, the tool kills itself with this signal
//                        after the pause
//   FAKE_TOOL_RECORD     file that receives one line per argument: the
//                        argument, a tab, and 1 when it names an existing file
//   FAKE_TOOL_PID_FILE   file that receives the tool's process id as it starts

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-o")
            output = argv[i + 1];
    }

    if (const char* record = std::getenv("FAKE_TOOL_RECORD"); record && *record) {
        std::ofstream out(record);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\t' << (exists(argv[i]) ? 1 : 0) << '\n';
    }

    if (const char* pidFile = std::getenv("FAKE_TOOL_PID_FILE"); pidFile && *pidFile)
        std::ofstream(pidFile) << ::getpid() << '\n';

    if (const int pause = envInt("FAKE_TOOL_SLEEP_MS", 0); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));

    if (const int signal = envInt("FAKE_TOOL_SIGNAL", 0); signal > 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }

    if (envInt("FAKE_TOOL_WRITE", 0) == 1 && !output.empty()) {
        std::ofstream out(output, std::ios::binary);
        if (const int bytes = envInt("FAKE_TOOL_OUTPUT_BYTES", 0); bytes > 0) {
            for (int i = 0; i < bytes; ++i)
                out.put(static_cast<char>(i * 13 + 1));
        } else {
            out << "fake HDR result\n";
        }
    }
    return envInt("FAKE_TOOL_STATUS", 0);
}
