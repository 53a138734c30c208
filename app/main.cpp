#include "ApplicationDelegate.h"
#include "MainWindow.h"
#include "ResourcePaths.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QIcon>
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

    glimmerbox::UserDefaults defaults;
    glimmerbox::ApplicationDelegate delegate(defaults);
    glimmerbox::MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &glimmerbox::ApplicationDelegate::applicationWillTerminate);
    window.show();
    QTimer::singleShot(0, &delegate,
                       &glimmerbox::ApplicationDelegate::applicationDidFinishLaunching);
    return application.exec();
}
