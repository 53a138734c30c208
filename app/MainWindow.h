#pragma once
// The main window: shows the camera's status line, whether a camera is connected and
// the file last shown.

#include <QMainWindow>

class QLabel;
class NikonControl;

namespace glimmerbox {

class ApplicationDelegate;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `delegate` must outlive the window.
    explicit MainWindow(ApplicationDelegate& delegate, QWidget* parent = nullptr);

private:
    void updateCamera();
    void updateFile();

    ApplicationDelegate& m_delegate;
    QLabel* m_status = nullptr;
    QLabel* m_connected = nullptr;
    QLabel* m_file = nullptr;
};

} // namespace glimmerbox
