#include "ApplicationDelegate.h"
#include "ApplicationDefaults.h"
#include "MainWindow.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace glimmerbox;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() { qputenv(m_name, m_old); }

private:
    const char* m_name;
    QByteArray m_old;
};

// Points the camera-module loader at `folder` for the life of the object.
class BundlesFolder : public ScopedEnvironment {
public:
    explicit BundlesFolder(const QByteArray& folder)
        : ScopedEnvironment("GLIMMERBOX_BUNDLES_DIR", folder) {}
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ApplicationDelegateTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }

    // The registered save folder, moved out of the real home once the delegate has
    // registered the table.
    void redirectSaveFolder() {
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
    }
};

TEST_F(ApplicationDelegateTest, RunsWithoutCameraControlWhenModulesAreMissing) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    ASSERT_EQ(delegate.control(), nullptr);
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveFormatKey)), 42);

    MainWindow window(delegate, defaults);
    const auto labels = window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == QStringLiteral("Camera control is not available.");
    }));

    const QString temporary = delegate.temporaryDirectory();
    ASSERT_TRUE(temporary.startsWith(qEnvironmentVariable("TMPDIR")));
    QDir().mkpath(temporary + QStringLiteral("/stale"));
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(isPrivateFolder(temporary));
    EXPECT_FALSE(QFileInfo::exists(temporary + QStringLiteral("/stale")));

    // Pictures handed over by camera control are saved and shown.
    QSignalSpy shown(&delegate, &ApplicationDelegate::filePathChanged);
    delegate.controlDidCaptureJPEGImageWithData(nullptr, QByteArray("jpeg bytes"));
    const QString expected = saveFolder() + QStringLiteral("/DSC_0000.jpg");
    EXPECT_EQ(delegate.filePath(), expected);
    EXPECT_EQ(shown.count(), 1);
    QFile saved(expected);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("jpeg bytes"));

    delegate.applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QFileInfo::exists(expected)) << "saved pictures outlive the temporary folder";
}

TEST_F(ApplicationDelegateTest, OpensCameraControlAtLaunchAndClosesAtTermination) {
    BundlesFolder bundles(APP_TEST_BUNDLES_DIR);
    ApplicationDelegate delegate(defaults);
    ASSERT_NE(delegate.control(), nullptr);
    EXPECT_EQ(delegate.control()->delegate(), &delegate);
    EXPECT_TRUE(delegate.answers(NikonControlDelegate::Method::DidCaptureRAWAndJPEGImage));

    EXPECT_EQ(delegate.control()->thread(), nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.control()->thread(), nullptr);
    EXPECT_TRUE(delegate.control()->thread()->isRunning());
    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.control()->thread(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(delegate.temporaryDirectory()));
}

TEST_F(ApplicationDelegateTest, ShotOfSimulatedCameraIsSavedAndShown) {
    BundlesFolder bundles(APP_TEST_BUNDLES_DIR);
    ScopedEnvironment camera("GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0");
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }, 20000));

    QSignalSpy shown(&delegate, &ApplicationDelegate::filePathChanged);
    control->capture();
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !control->busy(); }, 20000));

    const QFileInfo saved(delegate.filePath());
    EXPECT_EQ(saved.absolutePath(), saveFolder());
    EXPECT_EQ(saved.completeBaseName(), QStringLiteral("DSC_0000"));
    EXPECT_GT(saved.size(), 0);
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveIndexKey)), 1);
    delegate.applicationWillTerminate();
}

TEST_F(ApplicationDelegateTest, FailedSaveShowsCriticalAlert) {
    QTemporaryDir emptyBundles;
    BundlesFolder bundles(QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    const QString notAFolder = root.filePath(QStringLiteral("file"));
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    defaults.setValue(QLatin1String(kSaveFolderKey), notAFolder);
    QWidget window;
    window.show();
    delegate.setAlertWindow(&window);

    delegate.controlDidCaptureRAWImageWithData(nullptr, QByteArray("raw"));

    const auto alerts = window.findChildren<QMessageBox*>();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(alerts[0]->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alerts[0]->text().contains(notAFolder + QStringLiteral("/DSC_0000.nef")));
    alerts[0]->close();
}

} // namespace
