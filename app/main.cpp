#include "ApplicationDelegate.h"
#include "BlockedCloseFilter.h"
#include "MainWindow.h"
#include "ResourcePaths.h"
#include "QuitSignals.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Glimmerbox"));
    QApplication::setOrganizationDomain(QStringLiteral("glimmerbox.org"));
    QApplication::setApplicationName(QStringLiteral("Glimmerbox"));
    QApplication::setDesktopFileName(QStringLiteral("org.glimmerbox.Glimmerbox"));
    // Closing the main window (the last one; panels do not count) quits.
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(QIcon(glimmerbox::resourcePath(QStringLiteral("Glimmerbox.svg"))));
    // SIGTERM and SIGINT quit like the Quit command, through aboutToQuit below.
    glimmerbox::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &glimmerbox::QuitSignals::quitRequested, &application,
                     &QCoreApplication::quit);

    glimmerbox::UserDefaults defaults;
    glimmerbox::ApplicationDelegate delegate(defaults);
    glimmerbox::MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    // The close button quits also while a sheet blocks the window, as Quit does.
    glimmerbox::BlockedCloseFilter closeFilter(&window, [&window] {
        QMetaObject::invokeMethod(window.action(glimmerbox::MainWindow::Action::Quit),
                                  &QAction::trigger, Qt::QueuedConnection);
    });
    application.installNativeEventFilter(&closeFilter);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &glimmerbox::ApplicationDelegate::applicationWillTerminate);
    window.show();
    QTimer::singleShot(0, &delegate,
                       &glimmerbox::ApplicationDelegate::applicationDidFinishLaunching);
    const int status = application.exec();
    // Decodes and histograms still running for the viewer, the inspector or the live
    // view end before the application object they report to goes.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
