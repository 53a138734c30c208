#pragma once
// Other people on the machine, for tests of what one user can do to another: local
// unprivileged users made for the tests (useradd, as root) and code run as one of
// them in a child process. Tests run as root in CI; a user who is not root cannot
// make users, and user() then says why there is none.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct TestUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString reason; // why there is none; empty when the user exists
    bool exists() const { return reason.isEmpty(); }
};

// The local user `name` (with a group of its own, no home, no login), made when
// missing. Several test processes may ask at once: a failed useradd is retried
// while another holds the user database's lock.
inline TestUser testUser(const char* name) {
    TestUser user;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const passwd* entry = ::getpwnam(name)) {
            user.uid = entry->pw_uid;
            user.gid = entry->pw_gid;
            return user;
        }
        if (::geteuid() != 0) {
            user.reason = QStringLiteral("only root can make the test user ") + name;
            return user;
        }
        const QByteArray command = QByteArray("useradd --system --user-group --no-create-home "
                                              "--shell /usr/sbin/nologin ") +
                                   name + " >/dev/null 2>&1";
        if (std::system(command.constData()) != 0)
            ::usleep(100 * 1000);
    }
    user.reason = QStringLiteral("useradd could not make the test user ") + name;
    return user;
}

// Runs `body` in a child process that has become `user` (no other groups, no way
// back to root) and returns what it returned; 126 when the child could not become
// the user, 127 when it ended otherwise. The child shares nothing with the test but
// what is on disk and what it inherits; gtest assertions in it are not seen.
inline int runAs(const TestUser& user, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
