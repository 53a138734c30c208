/*
 * Builds a window that holds one margin-free text browser. showPage fills it from the resource
 * page on the first load that succeeds, and every call brings the window to the front.
 */
#include "AcknowledgmentsWindow.h"

#include "CloseShortcuts.h"
#include "ResourcePaths.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace glimmerbox {

AcknowledgmentsWindow::AcknowledgmentsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Acknowledgments"));
    resize(560, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_browser = new QTextBrowser(this);
    // Links to the libraries' sites open in the user's browser, not in here.
    m_browser->setOpenExternalLinks(true);
    layout->addWidget(m_browser);
    addCloseShortcuts(this);
}

void AcknowledgmentsWindow::showPage() {
    // An empty source means nothing has loaded yet, so a missing file is looked for again on the
    // next call.
    if (m_browser->source().isEmpty()) {
        const QString page = resourcePath(QStringLiteral("Acknowledgments.html"));
        if (QFileInfo::exists(page))
            m_browser->setSource(QUrl::fromLocalFile(page));
    }
    show();
    raise();
    activateWindow();
}

} // namespace glimmerbox
