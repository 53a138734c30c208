// The remote listener fed through a named pipe standing in for an input device, alone
// and through the application delegate with the simulated camera.

#include "CaptureTestSupport.h"

#include "RemoteListener.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

struct Heard {
    int button;
    bool pressed;
    bool operator==(const Heard&) const = default;
};

// Records every callback in arrival order. With stopOnFirst set it stops the listener from inside
// the first callback, which the stopping test uses to show that later events from the same write
// are never delivered.
class RecordingRemoteDelegate : public RemoteListenerDelegate {
public:
    void remoteKeyPressed(int button, bool pressed, RemoteListener* remote) override {
        heard.push_back({button, pressed});
        if (stopOnFirst)
            remote->stopListening(this);
    }
    // Cleared by the tests before each case, so it holds only what that case produced.
    std::vector<Heard> heard;
    bool stopOnFirst = false;
};

// A folder with named pipes "event0", ... that the listener opens as its devices, and
// the writing ends the test feeds input events into.
class PipeDevices {
public:
    // Makes one FIFO per device, named event0, event1 and so on. A failed mkfifo is only a
    // non-fatal expectation, so its path is still kept and the mismatch shows up later in
    // connectWriters.
    explicit PipeDevices(int count) {
        for (int i = 0; i < count; ++i) {
            const QByteArray path =
                QFile::encodeName(m_folder.filePath(QStringLiteral("event%1").arg(i)));
            EXPECT_EQ(::mkfifo(path.constData(), 0600), 0);
            m_paths.push_back(path);
        }
    }
    // Only the writing ends are closed here; the FIFOs themselves go away with the temporary
    // folder.
    ~PipeDevices() {
        for (int fd : m_writers)
            ::close(fd);
    }
    // Copying is disabled because two copies would close the same descriptors twice.
    PipeDevices(const PipeDevices&) = delete;
    PipeDevices& operator=(const PipeDevices&) = delete;

    QString folder() const { return m_folder.path(); }

    // Opens the writing ends; the listener must have opened the reading ends.
    bool connectWriters() {
        for (const QByteArray& path : m_paths) {
            // A non-blocking write-only open of a FIFO fails at once when no reader has it open.
            // So a false result means the listener has not opened that device, and the test does
            // not hang. It returns at the first failure; writers opened before it stay open until
            // the destructor closes them.
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return false;
            m_writers.push_back(fd);
        }
        return true;
    }

    // Writes the events to device `index`, split at `splitAt` bytes when not 0 (a pipe may
    // hand over half an event).
    void send(size_t index, const std::vector<input_event>& events, size_t splitAt = 0) {
        const char* bytes = reinterpret_cast<const char*>(events.data());
        const size_t size = events.size() * sizeof(input_event);
        // With splitAt of 0, or at or past the end, everything is written at once. Device 1 in the
        // first test splits at half an input_event, so the listener first sees half of the first
        // event, then the rest.
        if (splitAt == 0 || splitAt >= size) {
            ASSERT_EQ(::write(m_writers[index], bytes, size), ssize_t(size));
            return;
        }
        ASSERT_EQ(::write(m_writers[index], bytes, splitAt), ssize_t(splitAt));
        // The pause between the two writes gives the listener a chance to read the first part
        // alone, so it must keep the partial event until the rest arrives.
        settle(30);
        ASSERT_EQ(::write(m_writers[index], bytes + splitAt, size - splitAt),
                  ssize_t(size - splitAt));
    }

    // Once its only writer is closed, the listener's read end of that FIFO reaches end-of-file.
    // The first test uses this to make a device disappear.
    void closeWriter(size_t index) {
        ::close(m_writers[index]);
        m_writers[index] = -1;
    }

private:
    QTemporaryDir m_folder;
    // Indexed like m_writers once connectWriters has succeeded; device index i is the pipe
    // "event<i>".
    std::vector<QByteArray> m_paths;
    std::vector<int> m_writers;
};

// Value follows the Linux key convention: 1 is a press, 0 a release, 2 an auto-repeat. The
// timestamp is left at zero.
input_event keyEvent(unsigned code, int value) {
    input_event event{};
    event.type = EV_KEY;
    event.code = static_cast<__u16>(code);
    event.value = value;
    return event;
}

// Ends an event packet. The "another key" case sends none, showing that keys are reported without
// waiting for a sync.
input_event sync() {
    input_event event{};
    event.type = EV_SYN;
    event.code = SYN_REPORT;
    return event;
}

// Makes the listener take every file in the folder as a device, so plain FIFOs count. The refusal
// test leaves the default probe in place.
bool acceptEverything(int) {
    return true;
}

TEST(RemoteListenerTest, ReportsPressesAndReleasesOfEveryKey) {
    PipeDevices devices(2);
    RecordingRemoteDelegate delegate;
    RemoteListener listener(&delegate);
    listener.setDeviceFolder(devices.folder());
    listener.setDeviceProbe(&acceptEverything);
    listener.startListening(&delegate);
    // Both FIFOs must already be open for reading here, because connectWriters cannot open a
    // writer otherwise.
    ASSERT_EQ(listener.deviceCount(), 2);
    ASSERT_TRUE(devices.connectWriters());

    struct Case {
        const char* name;
        std::vector<input_event> events;
        std::vector<Heard> expected;
    };
    // Both play-pause and play map to kPlayButton. Any other key is reported as kOtherKeyBase plus
    // its code. Auto-repeats and non-key events produce no callback.
    const Case cases[] = {
        {"play-pause down and up",
         {keyEvent(KEY_PLAYPAUSE, 1), sync(), keyEvent(KEY_PLAYPAUSE, 0), sync()},
         {{RemoteListener::kPlayButton, true}, {RemoteListener::kPlayButton, false}}},
        {"play", {keyEvent(KEY_PLAY, 1), sync()}, {{RemoteListener::kPlayButton, true}}},
        {"auto-repeat is no press", {keyEvent(KEY_PLAY, 2), sync()}, {}},
        {"another key",
         {keyEvent(KEY_VOLUMEUP, 1), keyEvent(KEY_VOLUMEUP, 0)},
         {{RemoteListener::kOtherKeyBase + KEY_VOLUMEUP, true},
          {RemoteListener::kOtherKeyBase + KEY_VOLUMEUP, false}}},
        {"not a key", {input_event{{}, EV_REL, REL_X, 5}, sync()}, {}},
    };
    // Every case runs twice: whole on device 0, then split mid-event on device 1.
    for (size_t device = 0; device < 2; ++device) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            delegate.heard.clear();
            devices.send(device, c.events, device == 1 ? sizeof(input_event) / 2 : 0);
            if (!c.expected.empty()) {
                ASSERT_TRUE(waitUntil([&] { return delegate.heard.size() >= c.expected.size(); }));
            }
            // Also runs when nothing is expected, so any stray callback has time to arrive and
            // fail the comparison.
            settle(30);
            EXPECT_TRUE(delegate.heard == c.expected) << delegate.heard.size();
        }
    }

    // A device that goes away is dropped; the other is still heard.
    devices.closeWriter(0);
    ASSERT_TRUE(waitUntil([&] { return listener.deviceCount() == 1; }));
    delegate.heard.clear();
    devices.send(1, {keyEvent(KEY_PLAYPAUSE, 1)});
    ASSERT_TRUE(waitUntil([&] { return delegate.heard.size() == 1; }));
}

TEST(RemoteListenerTest, StoppingFromTheDelegateEndsTheDelivery) {
    PipeDevices devices(1);
    RecordingRemoteDelegate delegate;
    delegate.stopOnFirst = true;
    RemoteListener listener(&delegate);
    listener.setDeviceFolder(devices.folder());
    listener.setDeviceProbe(&acceptEverything);
    listener.startListening(&delegate);
    ASSERT_TRUE(devices.connectWriters());
    // All three events arrive in one write, yet only the first may reach the delegate. The
    // listener must also have closed its devices once stopped.
    devices.send(0, {keyEvent(KEY_PLAY, 1), keyEvent(KEY_PLAY, 0), keyEvent(KEY_PLAY, 1)});
    ASSERT_TRUE(waitUntil([&] { return !listener.isListening(); }));
    settle(50);
    EXPECT_EQ(delegate.heard.size(), 1u);
    EXPECT_EQ(listener.deviceCount(), 0);
}

TEST(RemoteListenerTest, PassesOverWhatIsNoRemoteWithoutAWord) {
    PipeDevices devices(1);
    // Next to the FIFO event0, a directory event7 and a permission-less file event9 must be passed
    // over quietly too.
    QDir(devices.folder()).mkdir(QStringLiteral("event7"));
    QFile unreadable(devices.folder() + QStringLiteral("/event9"));
    ASSERT_TRUE(unreadable.open(QIODevice::WriteOnly));
    unreadable.close();
    unreadable.setPermissions(QFileDevice::Permissions());

    RecordingRemoteDelegate delegate;
    RemoteListener listener(&delegate);
    listener.setDeviceFolder(devices.folder());
    // The real test: a pipe is no input device, so libevdev refuses it.
    listener.startListening(&delegate);
    // Finding no usable device still leaves the listener listening, with no error reported.
    EXPECT_TRUE(listener.isListening());
    EXPECT_EQ(listener.deviceCount(), 0);

    // No folder at all: nothing to listen to.
    listener.setDeviceFolder(devices.folder() + QStringLiteral("/missing"));
    // Starting again on a folder that does not exist yields no devices.
    listener.startListening(&delegate);
    EXPECT_EQ(listener.deviceCount(), 0);

    // Stopping for someone else who is not listening changes nothing.
    RecordingRemoteDelegate other;
    listener.stopListening(&other);
    EXPECT_TRUE(listener.isListening());
}

TEST(RemoteListenerTest, PlayButtonCapturesThroughTheApplicationUntilDeactivation) {
    PipeDevices devices(1);
    DelegateRig rig{APP_TEST_BUNDLES_DIR, "model=D90;attach=0;size=240x160"};
    // The delegate owns the remote, so its folder and probe are set before launch; activation then
    // opens the pipes.
    RemoteListener* remote = rig.delegate->remote();
    ASSERT_NE(remote, nullptr);
    remote->setDeviceFolder(devices.folder());
    remote->setDeviceProbe(&acceptEverything);
    ASSERT_TRUE(rig.launchWithCamera());

    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The state signal is emitted by hand so that activation, and with it the listening, starts
    // without a real window.
    emit application->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(remote->isListening());
    ASSERT_EQ(remote->deviceCount(), 1);
    ASSERT_TRUE(devices.connectWriters());
    // Counts filePathChanged emissions; one press of the play button is expected to produce
    // exactly one.
    QSignalSpy shown(rig.delegate.get(), &ApplicationDelegate::filePathChanged);

    // A release, and another key, take nothing.
    devices.send(0, {keyEvent(KEY_PLAYPAUSE, 0), sync(), keyEvent(KEY_VOLUMEDOWN, 1), sync()});
    settle(400);
    EXPECT_EQ(shown.count(), 0);

    devices.send(0, {keyEvent(KEY_PLAYPAUSE, 1), sync()});
    // Waiting for the control to be idle as well ensures the capture has finished before
    // deactivation.
    ASSERT_TRUE(waitUntil([&] { return shown.count() == 1 && !rig.control()->busy(); }));

    // Inactive: the remote is not heard.
    emit application->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(remote->isListening());
    // Deactivation closes the devices as well as stopping the listening.
    EXPECT_EQ(remote->deviceCount(), 0);
    settle(400);
    EXPECT_EQ(shown.count(), 1);

    // Active again: heard again.
    emit application->applicationStateChanged(Qt::ApplicationActive);
    // Reactivation reopens the FIFO, whose writer the test kept open meanwhile.
    ASSERT_EQ(remote->deviceCount(), 1);
}

} // namespace
