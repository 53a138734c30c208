#pragma once
// A second local user, made for a test with useradd and removed with the
// object, to act as someone else on the machine: to own files and to run code
// under its own ids. Only root can make one.

#include <sys/types.h>

#include <functional>
#include <string>

namespace lumenforge::testing {

class OtherUser {
public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // False when the user could not be made (not root, or no useradd); why()
    // says what failed.
    bool made() const { return m_made; }
    const std::string& why() const { return m_why; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Runs work in a child process under this user's ids (no supplementary
    // groups); true when it returned true.
    bool run(const std::function<bool()>& work) const;

private:
    std::string m_name;
    std::string m_why;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_made = false;
};

} // namespace lumenforge::testing
