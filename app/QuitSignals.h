#pragma once
// Turns SIGTERM and SIGINT into a normal quit, so that a logout, `kill` or Ctrl-C
// runs the same shutdown as the Quit command (camera closed, captures rescued,
// temporary folder removed). The handler only writes the signal's number into a
// pipe, which is async-signal-safe; the main thread reads it and emits
// quitRequested.
//
// One instance per process, created and destroyed on the main thread.

#include <QObject>

class QSocketNotifier;

namespace glimmerbox {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. Without them (the pipe could not be made) the signals
    // keep their default action.
    explicit QuitSignals(QObject* parent = nullptr);
    // Restores the default action of both signals.
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void quitRequested(int signal);

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr; // child
};

} // namespace glimmerbox
