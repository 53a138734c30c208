#pragma once
// Lets the window manager's close button of a window quit the program while a sheet
// (a window-modal dialog) is open on it. Qt drops a close request for a window that a
// modal window blocks, so the close button did nothing during a series; the request is
// taken here, before Qt drops it, and handed to `closeRequested`, which quits the way
// the Quit command does (the sheets end their series as their Stop does).
//
// X11 (xcb) only: elsewhere no native event is recognised and Qt's own handling stays.
// Created, installed and destroyed on the main thread.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace glimmerbox {

class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    // `window` is not owned; a request for it counts only while a modal window blocks
    // it (without one Qt delivers the close itself).
    BlockedCloseFilter(QWidget* window, std::function<void()> closeRequested);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool isDeleteRequest(const void* event);

    QPointer<QWidget> m_window;
    std::function<void()> m_closeRequested;
    // The X atoms WM_PROTOCOLS and WM_DELETE_WINDOW, looked up at the first client
    // message; 0 while not known.
    uint32_t m_protocols = 0;
    uint32_t m_deleteWindow = 0;
    bool m_looked = false;
};

} // namespace glimmerbox
