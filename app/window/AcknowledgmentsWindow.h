#pragma once
// The acknowledgments window: our page "Acknowledgments.html" (the libraries the
// program uses and their licences), loaded the first time it is shown.
//
// Main thread only.

#include <QWidget>

class QTextBrowser;

namespace glimmerbox {

class AcknowledgmentsWindow : public QWidget {
    Q_OBJECT
public:
    // A window of `parent`.
    explicit AcknowledgmentsWindow(QWidget* parent);

    // Loads the page when none is loaded yet, then brings the window to the front.
    // A missing page leaves the window empty.
    void showPage();

    QTextBrowser* browser() const { return m_browser; }

private:
    QTextBrowser* m_browser = nullptr;
};

} // namespace glimmerbox
