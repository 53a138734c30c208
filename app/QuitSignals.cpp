#include "QuitSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace glimmerbox {

namespace {

Q_LOGGING_CATEGORY(lcSignals, "glimmerbox.signals")

// Written by the handler, read on the main thread; set up before the handlers are
// installed and closed after they are removed.
int gPipe[2] = {-1, -1};

extern "C" void writeSignalToPipe(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSignals) << "SIGTERM and SIGINT will end the program without its shutdown";
        return;
    }
    m_notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!m_notifier)
        return;
    for (int signal : kQuitSignals)
        std::signal(signal, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void QuitSignals::readSignals() {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1) {
        qCInfo(lcSignals) << "Quitting on signal" << byte;
        emit quitRequested(byte);
    }
}

} // namespace glimmerbox
