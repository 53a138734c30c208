#pragma once
// Hears the infrared remote. Linux receives remotes as input devices (the kernel's
// remote-control layer, or LIRC through uinput); the listener watches every readable
// input device that reports media keys and tells its delegate of each key press and
// release. The play key is the button 16.
//
// Main thread only. The devices are looked for each time listening starts; a device
// that cannot be opened, or reports no media keys, is passed over without a word.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace glimmerbox {

class RemoteListener;

class RemoteListenerDelegate {
public:
    virtual ~RemoteListenerDelegate() = default;
    // `button` is a remote button identifier (see RemoteListener); `pressed` is true
    // when the button went down, false when it came up.
    virtual void remoteKeyPressed(int button, bool pressed, RemoteListener* remote) = 0;
};

class RemoteListener : public QObject {
    Q_OBJECT
public:
    // The play key (KEY_PLAYPAUSE or KEY_PLAY).
    static constexpr int kPlayButton = 16;
    // Every other key reports this plus its input-event key code, never 16.
    static constexpr int kOtherKeyBase = 0x10000;

    // Whether the opened device at `fd` is one to listen to.
    using DeviceProbe = std::function<bool(int fd)>;

    // `delegate` is not owned and must outlive the listener or be replaced first.
    explicit RemoteListener(RemoteListenerDelegate* delegate, QObject* parent = nullptr);
    ~RemoteListener() override;

    // Starts listening (again) for `delegate`, which becomes the delegate.
    void startListening(RemoteListenerDelegate* delegate);
    // Stops listening when `delegate` is the one listening; closes every device.
    void stopListening(RemoteListenerDelegate* delegate);
    bool isListening() const { return m_listening; }
    // How many devices are being listened to.
    int deviceCount() const { return int(m_devices.size()); }

    // The folder whose "event*" entries are the devices; "/dev/input" unless set.
    void setDeviceFolder(const QString& folder) { m_deviceFolder = folder; }
    // Replaces the media-key test (by default reportsMediaKeys()).
    void setDeviceProbe(DeviceProbe probe) { m_probe = std::move(probe); }

    // Whether the evdev device at `fd` reports the play key.
    static bool reportsMediaKeys(int fd);
    // The button identifier of an input-event key code.
    static int buttonForKeyCode(unsigned code);

private:
    struct Device;

    void openDevices();
    void closeDevices();
    void readDevice(Device* device);

    RemoteListenerDelegate* m_delegate = nullptr;
    QString m_deviceFolder;
    DeviceProbe m_probe;
    bool m_listening = false;
    // Counts starts and stops, so that a delegate call that stops listening ends the
    // delivery of the events read with it.
    quint64 m_generation = 0;
    std::vector<std::unique_ptr<Device>> m_devices;
};

} // namespace glimmerbox
