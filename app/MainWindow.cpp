#include "MainWindow.h"

#include "ApplicationDelegate.h"

#include <QLabel>
#include <QVBoxLayout>

namespace glimmerbox {

MainWindow::MainWindow(ApplicationDelegate& delegate, QWidget* parent)
    : QMainWindow(parent), m_delegate(delegate) {
    setWindowTitle(QStringLiteral("Glimmerbox"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_status = new QLabel(central);
    m_connected = new QLabel(central);
    m_file = new QLabel(central);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);
    layout->addWidget(m_connected);
    layout->addWidget(m_file);
    layout->addStretch();
    setCentralWidget(central);
    resize(640, 240);

    if (NikonControl* control = m_delegate.control()) {
        connect(control, &NikonControl::statusChanged, this, &MainWindow::updateCamera);
        connect(control, &NikonControl::connectedChanged, this, &MainWindow::updateCamera);
    }
    connect(&m_delegate, &ApplicationDelegate::filePathChanged, this, &MainWindow::updateFile);
    updateCamera();
    updateFile();
}

void MainWindow::updateCamera() {
    const NikonControl* control = m_delegate.control();
    if (!control) {
        m_status->setText(tr("Camera control is not available."));
        m_connected->clear();
        return;
    }
    m_status->setText(control->status());
    m_connected->setText(control->connected() ? tr("Camera connected") : tr("No camera"));
}

void MainWindow::updateFile() {
    const QString path = m_delegate.filePath();
    m_file->setText(path.isEmpty() ? QString() : tr("Last picture: %1").arg(path));
}

} // namespace glimmerbox
