/*
 * Runs the executable named at build time by LUMENFORGE_EXECUTABLE as a forked child, with its
 * stdout and stderr sent through two pipes. The parent drains both pipes with poll until each
 * reaches end of file or the deadline passes, then reaps the child and records its exit status or
 * terminating signal. runTool and runToolUnprivileged share one routine; the unprivileged path
 * also drops the child to a fixed group and user before exec, which only succeeds when the parent
 * is root.
 */
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#ifndef LUMENFORGE_EXECUTABLE
#error "LUMENFORGE_EXECUTABLE must name the tool under test"
#endif

namespace lumenforge::testing {

// Runs the tool with args (in folder cwd when given), collecting both output
// streams, and kills it when it has not finished within the timeout.
namespace {

RunResult run(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::vector<std::string> argvText;
    argvText.push_back(LUMENFORGE_EXECUTABLE);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    // In the child, failures before the tool starts end with their own codes: 126 for chdir, 125
    // for dropping privileges and 127 for execv.
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // Groups and gid are dropped before the uid, because once the uid is no longer root,
        // setgroups and setgid would be refused.
        if (unprivileged && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGroup) != 0 ||
                             setuid(kUnprivilegedUser) != 0))
            _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must close its copies of the write ends, or read would never see end of file and
    // every run would wait out the timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        ADD_FAILURE() << "fork failed";
        return result;
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline is rechecked on every pass. After SIGKILL the open pipes are closed below
        // and waitpid reaps the child, so a timed-out run reports signal 9 and keeps status -1.
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        // A failed poll, such as one interrupted by a signal, is simply retried with the remaining
        // time.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

} // namespace

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd) {
    return run(args, cwd, false);
}

RunResult runToolUnprivileged(const std::vector<std::string>& args) {
    // A non-root caller only records a failure and still runs; the child's setgroups then fails
    // and it exits 125.
    if (geteuid() != 0)
        ADD_FAILURE() << "only root can run the tool as another user";
    return run(args, std::string(), true);
}

} // namespace lumenforge::testing
