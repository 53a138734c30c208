/*
 * Finds remote-control input devices and turns their raw evdev events into delegate calls.
 * startListening() closes any open devices, bumps the generation, and opens each "event*" entry of
 * the device folder that the probe accepts, giving it a read notifier. readDevice() drains a
 * device, decodes whole input_event records and drops the device at end of file or on an error. It
 * then hands key downs and ups to the delegate. The generation lets a delegate stop or restart
 * listening from inside its callback without receiving the rest of that batch.
 */
#include "RemoteListener.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace glimmerbox {

namespace {

struct EvdevFree {
    void operator()(libevdev* device) const { libevdev_free(device); }
};

struct KeyEvent {
    int button;
    bool pressed;
};

} // namespace

struct RemoteListener::Device {
    explicit Device(int descriptor) : fd(descriptor) {}
    // The notifier may be the sender of the signal being handled: it is disabled
    // now and deleted later (by its parent, the listener, at the latest).
    ~Device() {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        ::close(fd);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int fd;
    QSocketNotifier* notifier = nullptr; // child of the listener
    // Bytes of an input event not yet read in full (a pipe may split one).
    QByteArray pending;
    bool ended = false;
};

RemoteListener::RemoteListener(RemoteListenerDelegate* delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_deviceFolder(QStringLiteral("/dev/input")),
      m_probe(&RemoteListener::reportsMediaKeys) {}

RemoteListener::~RemoteListener() {
    closeDevices();
}

void RemoteListener::startListening(RemoteListenerDelegate* delegate) {
    m_delegate = delegate;
    closeDevices();
    // Restarting also bumps the generation, so a batch whose delegate call restarts listening
    // delivers none of its remaining events.
    ++m_generation;
    m_listening = true;
    openDevices();
}

void RemoteListener::stopListening(RemoteListenerDelegate* delegate) {
    // A call from any delegate other than the current one is ignored, so an old delegate cannot
    // stop listening that was started for a new one.
    if (delegate != m_delegate)
        return;
    ++m_generation;
    m_listening = false;
    closeDevices();
}

bool RemoteListener::reportsMediaKeys(int fd) {
    libevdev* raw = nullptr;
    // A descriptor that libevdev cannot take as an evdev device counts as reporting no media keys.
    if (libevdev_new_from_fd(fd, &raw) != 0)
        return false;
    const std::unique_ptr<libevdev, EvdevFree> device(raw);
    return libevdev_has_event_code(device.get(), EV_KEY, KEY_PLAYPAUSE) ||
           libevdev_has_event_code(device.get(), EV_KEY, KEY_PLAY);
}

int RemoteListener::buttonForKeyCode(unsigned code) {
    if (code == KEY_PLAYPAUSE || code == KEY_PLAY)
        return kPlayButton;
    // Every key besides play is offset past 16. For example, code 30 gives 0x1001E, and code 0
    // gives 0x10000.
    return kOtherKeyBase + int(code);
}

void RemoteListener::openDevices() {
    const QDir folder(m_deviceFolder);
    // Sorting by name opens devices in a fixed order; QDir::System is needed because device nodes
    // are not regular files.
    const QStringList names =
        folder.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        // Non-blocking lets readDevice() read until EAGAIN without stalling the main thread;
        // close-on-exec keeps the descriptor out of child processes.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The Device owns fd from here, so when the probe rejects it, the continue destroys the
        // Device and closes fd.
        auto device = std::make_unique<Device>(fd);
        if (!m_probe(fd))
            continue;
        // The lambda holds a raw pointer. ~Device() disables the notifier before the Device goes,
        // so no later activation reaches a freed Device.
        Device* raw = device.get();
        device->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(device->notifier, &QSocketNotifier::activated, this,
                [this, raw] { readDevice(raw); });
        m_devices.push_back(std::move(device));
    }
}

void RemoteListener::closeDevices() {
    m_devices.clear();
}

void RemoteListener::readDevice(Device* device) {
    std::vector<KeyEvent> keys;
    char buffer[64 * sizeof(input_event)];
    for (;;) {
        // Reads until nothing is left and only appends raw bytes; records are cut out afterwards,
        // because a read may end partway through one.
        const ssize_t count = ::read(device->fd, buffer, sizeof buffer);
        if (count > 0) {
            device->pending.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // End of file, or the device went away: it is heard no more.
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            device->ended = true;
        break;
    }
    // For example, with 24-byte records and 60 bytes pending, two records are decoded and 12 bytes
    // wait for the next read.
    const qsizetype whole = device->pending.size() / qsizetype(sizeof(input_event));
    for (qsizetype i = 0; i < whole; ++i) {
        input_event event;
        std::memcpy(&event, device->pending.constData() + i * sizeof(input_event), sizeof event);
        // 1 down, 0 up; 2 is the key's auto-repeat, not a new press.
        if (event.type == EV_KEY && (event.value == 0 || event.value == 1))
            keys.push_back({buttonForKeyCode(event.code), event.value == 1});
    }
    // Only the decoded bytes are dropped, so a partial record stays at the front for the next
    // call.
    device->pending.remove(0, whole * qsizetype(sizeof(input_event)));

    if (device->ended)
        std::erase_if(m_devices, [device](const auto& owned) { return owned.get() == device; });
    // The delegate may stop listening, which closes the devices.
    const quint64 generation = m_generation;
    for (const KeyEvent& key : keys) {
        // The check runs before each key, so a delegate call that stops or restarts listening, or
        // clears the delegate, ends delivery at once.
        if (generation != m_generation || !m_listening || !m_delegate)
            return;
        m_delegate->remoteKeyPressed(key.button, key.pressed, this);
    }
}

} // namespace glimmerbox
