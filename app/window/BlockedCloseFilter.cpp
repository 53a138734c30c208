/*
 * Watches raw xcb events for a WM_DELETE_WINDOW client message aimed at the watched window while
 * another window is modal. It calls the callback and consumes the event rather than letting Qt
 * drop it. The two atoms are interned once, at the first 32-bit client message.
 */
#include "BlockedCloseFilter.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace glimmerbox {

namespace {

uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    // With only_if_exists set, an unknown name yields atom 0 instead of creating it, matching the
    // "not known" value.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    // A blocking round trip. The reply is allocated by xcb and freed here; a failed request gives
    // null and thus 0.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return 0;
    const uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

BlockedCloseFilter::BlockedCloseFilter(QWidget* window, std::function<void()> closeRequested)
    : m_window(window), m_closeRequested(std::move(closeRequested)) {}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // Event types of other platforms fail here, so everything is passed on.
    if (eventType != "xcb_generic_event_t" || message == nullptr || !m_window)
        return false;
    const QWindow* handle = m_window->windowHandle();
    // Only while a modal window blocks it; otherwise Qt delivers the close as usual.
    if (handle == nullptr || QGuiApplication::modalWindow() == nullptr ||
        QGuiApplication::modalWindow() == handle || !isDeleteRequest(message))
        return false;
    const auto* event = static_cast<const xcb_client_message_event_t*>(message);
    // Close requests for other windows, the modal dialog's included, go on to Qt.
    if (event->window != xcb_window_t(m_window->internalWinId()))
        return false;
    if (m_closeRequested)
        m_closeRequested();
    // Returning true stops Qt from handling this event any further.
    return true;
}

bool BlockedCloseFilter::isDeleteRequest(const void* message) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks events sent by another client, as the window manager's close request is;
    // masking it keeps those.
    if ((generic->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* event = static_cast<const xcb_client_message_event_t*>(message);
    if (event->format != 32)
        return false;
    // Marked looked up before trying, so a failed lookup is not retried; the atoms stay 0 and no
    // message matches.
    if (!m_looked) {
        m_looked = true;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 != nullptr && x11->connection() != nullptr) {
            m_protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
            m_deleteWindow = internAtom(x11->connection(), "WM_DELETE_WINDOW");
        }
    }
    return m_protocols != 0 && m_deleteWindow != 0 && event->type == m_protocols &&
           event->data.data32[0] == m_deleteWindow;
}

} // namespace glimmerbox
