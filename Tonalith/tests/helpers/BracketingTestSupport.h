/*
 * RecordingDelegate appends one Call per delegate callback in the order the callbacks arrive,
 * using an empty destination and zero options for a cancel. It answers every respondsTo query with
 * the flag it was built with. FakeToolEnvironment sets the fake tool's variables in the process
 * environment for its lifetime and unsets them when destroyed, rather than restoring any earlier
 * values.
 */
#pragma once
// What the compositor's tests share: a delegate that records its calls, and the
// settings of the fake tool that stands in for Lumenforge.

#include "HDRIBracketing.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace tonalith {

struct Call {
    std::string method;
    QString destination;
    HDRIBracketingOptions options = 0;
};

class RecordingDelegate : public HDRIBracketingDelegate {
public:
    // Built with false, every respondsTo method reports that the callback is not implemented.
    explicit RecordingDelegate(bool answers = true) : m_answers(answers) {}

    bool respondsToDidCompositeFilestoFile() const override { return m_answers; }
    void bracketingDidCompositeFilestoFile(HDRIBracketing*, const QString& destination,
                                           HDRIBracketingOptions options) override {
        calls.push_back({"did", destination, options});
    }
    bool respondsToDidNotCompositeFilestoFile() const override { return m_answers; }
    void bracketingDidNotCompositeFilestoFile(HDRIBracketing*, const QString& destination,
                                              HDRIBracketingOptions options) override {
        calls.push_back({"didNot", destination, options});
    }
    bool respondsToDidCancelComposite() const override { return m_answers; }
    void bracketingDidCancelComposite(HDRIBracketing*) override {
        calls.push_back({"cancel", {}, 0});
    }

    // Public so tests can compare the recorded sequence directly.
    std::vector<Call> calls;

private:
    bool m_answers;
};

// Sets the fake tool's behaviour for the runs of one test.
class FakeToolEnvironment {
public:
    FakeToolEnvironment(int status, bool writeOutput, int sleepMs = 0, int signal = 0,
                        int outputBytes = 0) {
        qputenv("FAKE_TOOL_STATUS", QByteArray::number(status));
        qputenv("FAKE_TOOL_WRITE", writeOutput ? "1" : "0");
        qputenv("FAKE_TOOL_SLEEP_MS", QByteArray::number(sleepMs));
        qputenv("FAKE_TOOL_SIGNAL", QByteArray::number(signal));
        qputenv("FAKE_TOOL_OUTPUT_BYTES", QByteArray::number(outputBytes));
    }
    ~FakeToolEnvironment() {
        for (const char* name : {"FAKE_TOOL_STATUS", "FAKE_TOOL_WRITE", "FAKE_TOOL_SLEEP_MS",
                                 "FAKE_TOOL_SIGNAL", "FAKE_TOOL_OUTPUT_BYTES"})
            qunsetenv(name);
    }
    // Copying is deleted because a copy's destructor would unset the variables while the original
    // still relies on them.
    FakeToolEnvironment(const FakeToolEnvironment&) = delete;
    FakeToolEnvironment& operator=(const FakeToolEnvironment&) = delete;
};

} // namespace tonalith
