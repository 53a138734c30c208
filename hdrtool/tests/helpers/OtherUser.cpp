/*
 * Makes a temporary system user with its own group by running useradd as root, then looks up its
 * ids. The destructor runs userdel only when creation succeeded. run forks a child that drops to
 * those ids before calling the work function and reports the child's exit status.
 */
#include "OtherUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lumenforge::testing {

namespace {

// Runs a program with args and waits for it; true on exit status 0.
bool runProgram(const std::vector<std::string>& args) {
    // argv points into a local copy of args, because execv takes non-const char pointers.
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // If execv fails, the child leaves through _exit(127), so it never continues into the test's
    // code.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A failed fork, an abnormal end or a nonzero exit status all give false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

OtherUser::OtherUser() : m_name("lftest" + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
        m_why = "making a user needs root";
        return;
    }
    if (!runProgram({"/usr/sbin/useradd", "--system", "--user-group", "--no-create-home", "--shell",
                     "/usr/sbin/nologin", m_name})) {
        m_why = "useradd " + m_name + " failed";
        return;
    }
    const passwd* entry = ::getpwnam(m_name.c_str());
    if (!entry) {
        m_why = "the new user " + m_name + " is not found";
        // The user exists but cannot be looked up, so it is deleted here. m_made stays false, so
        // the destructor does not delete it again.
        runProgram({"/usr/sbin/userdel", m_name});
        return;
    }
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    m_made = true;
}

OtherUser::~OtherUser() {
    if (m_made)
        runProgram({"/usr/sbin/userdel", m_name});
}

bool OtherUser::run(const std::function<bool()>& work) const {
    if (!m_made)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups and gid are dropped while still root, because after setresuid the process can no
        // longer change them. _exit skips the test process's exit handlers.
        const bool dropped = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(m_gid, m_gid, m_gid) == 0 &&
                             ::setresuid(m_uid, m_uid, m_uid) == 0;
        ::_exit(dropped && work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace lumenforge::testing
