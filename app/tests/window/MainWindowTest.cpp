/*
 * Tests of the main window, each built over a real ApplicationDelegate and a UserDefaults file
 * kept in a temporary directory, so no test sees another's defaults. Most tests point
 * GLIMMERBOX_BUNDLES_DIR at an empty temporary directory, which leaves the delegate without camera
 * control, as one test asserts. The others point it at the test bundles and set
 * GLIMMERBOX_SIM_CAMERA to get a simulated camera. The order of set-up matters: the delegate
 * first, then the window, then awakeFromNib(window), and show() where pixels or visibility are
 * read. Tests that run the camera also call applicationDidFinishLaunching and end with
 * applicationWillTerminate before the delegate is destroyed.
 */
#include "MainWindow.h"
#include "AcknowledgmentsWindow.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "BackgroundView.h"
#include "HistogramView.h"
#include "ImageViewer.h"
#include "LiveViewPanel.h"
#include "LiveViewView.h"
#include "MetadataPanel.h"
#include "WebAddresses.h"
#include "WindowTestSupport.h"

#include "MaidInterface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

using namespace glimmerbox;
using namespace glimmerbox::testing;
using Action = MainWindow::Action;

namespace {

// captureCommandsEnabled is a plain function of a CaptureState, so it is tested without any
// window. The five flags are, in order: camera control present, connected, busy, locked and
// countdown running.
TEST(CaptureCommandsTest, EnabledOnlyForAnIdleUnlockedConnectedCamera) {
    struct Case {
        const char* name;
        CaptureState state;
        bool enabled;
    };
    // Every row except the first two changes one flag from the "connected" row, which is the only
    // row where capture is enabled. A false result therefore shows which single flag blocks
    // capture.
    const Case cases[] = {
        {"no camera control", {false, false, false, false, false}, false},
        {"no camera", {true, false, false, false, false}, false},
        {"connected", {true, true, false, false, false}, true},
        {"busy", {true, true, true, false, false}, false},
        {"locked", {true, true, false, true, false}, false},
        {"countdown", {true, true, false, false, true}, false},
        {"countdown without camera", {true, false, false, false, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(captureCommandsEnabled(c.state), c.enabled) << c.name;
}

// root is declared before defaults, and members are built in declaration order, so the temporary
// directory exists when defaults takes its file path from it.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    QString saveFolder() const { return root.filePath(QStringLiteral("Pictures")); }
    // Registers the save folder as a default, so pictures a test takes land in root/Pictures and
    // tests can count them there.
    void redirectSaveFolder() {
        defaults.registerDefaults({{QLatin1String(kSaveFolderKey), saveFolder()}});
    }
    // Searches every QLabel under the widget and matches substrings, so a short needle matches any
    // label that contains it.
    static bool anyLabelContains(const QWidget& window, const QString& text) {
        const auto labels = window.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel* label) { return label->text().contains(text); });
    }
};

// Index 5 must be Help, so exactly five menus come before it; ASSERT_GE keeps menus[5] in range.
// The '&' mnemonic marker is removed before the text is compared.
TEST_F(MainWindowTest, MenuHasFiveMenusBeforeHelpAndTheExpectedShortcuts) {
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR);
    ScopedEnvironment simulated("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_GE(menus.size(), 6);
    EXPECT_EQ(menus[5]->text().remove(QLatin1Char('&')), QStringLiteral("Help"));
    struct Shortcut {
        Action action;
        QKeySequence keys;
    };
    const Shortcut shortcuts[] = {
        {Action::Capture, QKeySequence(Qt::CTRL | Qt::Key_K)},
        {Action::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {Action::ToggleFullscreen, QKeySequence(Qt::Key_F11)},
        {Action::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
    };
    for (const Shortcut& s : shortcuts)
        EXPECT_EQ(window.action(s.action)->shortcut(), s.keys) << s.keys.toString().toStdString();
}

// The state is driven straight through the control's setters, with no camera involved.
TEST_F(MainWindowTest, CaptureItemsFollowTheCameraState) {
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR);
    ScopedEnvironment simulated("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);

    struct Case {
        const char* name;
        bool connected, busy, lock;
        bool enabled;
    };
    // "idle again" follows the busy and locked rows, so it checks that the enabled state is worked
    // out again each time rather than left where the last row put it.
    const Case cases[] = {
        {"no camera", false, false, false, false},    {"connected", true, false, false, true},
        {"busy", true, true, false, false},           {"locked", true, false, true, false},
        {"busy and locked", true, true, true, false}, {"idle again", true, false, false, true},
    };
    // connected and busy go through setSettingsValueForKey, while the lock has its own setter.
    for (const Case& c : cases) {
        control->setSettingsValueForKey({QStringLiteral("connected"), c.connected});
        control->setSettingsValueForKey({QStringLiteral("busy"), c.busy});
        control->setLock(c.lock);
        // Kept current without the menu being opened, so the shortcut obeys too.
        EXPECT_EQ(window.action(Action::Capture)->isEnabled(), c.enabled) << c.name;
        // validateMenuItem is the answer the menu gets when it opens; it must agree with the
        // action's own enabled flag.
        EXPECT_EQ(window.validateMenuItem(window.action(Action::Capture)), c.enabled) << c.name;
    }
}

// With no camera control the window shows a label that says so, the four capture commands are
// refused, and the shutter pop-up shows "--" and is disabled. Preferences stays available.
TEST_F(MainWindowTest, WithoutCameraControlTheWindowSaysSoAndOffersNoCapture) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    ASSERT_EQ(delegate.control(), nullptr);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    EXPECT_TRUE(anyLabelContains(window, QStringLiteral("Camera control is not available.")));
    for (Action action : {Action::Capture, Action::SelfTimer, Action::Bracketing, Action::Interval})
        EXPECT_FALSE(window.validateMenuItem(window.action(action)));
    QComboBox* shutter = window.settingPopUp(QStringLiteral("shutter"));
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(shutter->currentText(), QStringLiteral("--"));
    EXPECT_FALSE(shutter->isEnabled());
    // The other items stay available.
    EXPECT_TRUE(window.validateMenuItem(window.action(Action::Preferences)));
}

// Each panel's menu item reads "Show …" while the panel is hidden and "Hide …" while it is shown,
// including after the panel is closed through its own title bar.
TEST_F(MainWindowTest, PanelTitlesAndTheFitCheckMarkFollowTheWindows) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();

    struct Panel {
        Action action;
        QWidget* panel;
        QString show, hide;
    };
    const Panel panels[] = {
        {Action::ToggleLiveView, window.liveViewPanel(), QStringLiteral("Show Live View"),
         QStringLiteral("Hide Live View")},
        {Action::ToggleInspector, window.inspectorPanel(), QStringLiteral("Show Inspector"),
         QStringLiteral("Hide Inspector")},
    };
    for (const Panel& p : panels) {
        QAction* item = window.action(p.action);
        EXPECT_EQ(item->text(), p.show);
        item->trigger();
        EXPECT_TRUE(p.panel->isVisible());
        EXPECT_EQ(item->text(), p.hide);
        // Closed through its own title bar: the title follows as well.
        p.panel->close();
        EXPECT_EQ(item->text(), p.show);
        // Triggering twice opens the panel and hides it again, so the last check covers hiding
        // from the menu rather than by close().
        item->trigger();
        item->trigger();
        EXPECT_FALSE(p.panel->isVisible());
        EXPECT_EQ(item->text(), p.show);
    }

    // Zooming in turns off fit-to-window. The test calls validateMenuItem before it reads the
    // check mark, as opening the menu would.
    QAction* fit = window.action(Action::Autoresizes);
    EXPECT_TRUE(fit->isChecked());
    window.action(Action::ZoomIn)->trigger();
    EXPECT_FALSE(window.imageView()->autoresizes());
    window.validateMenuItem(fit);
    EXPECT_FALSE(fit->isChecked());
    fit->trigger();
    EXPECT_TRUE(window.imageView()->autoresizes());
    window.validateMenuItem(fit);
    EXPECT_TRUE(fit->isChecked());
}

// A change to the background-colour default must reach the image viewer, the view that holds it
// (read near its bottom-right corner) and the live-view view at once, with no further call.
TEST_F(MainWindowTest, BackgroundColourChangesEverywhereAtOnce) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    window.liveViewPanel()->show();
    // The registered colour: white 0.1.
    EXPECT_EQ(window.imageView()->grab().toImage().pixelColor(5, 5).red(), 26);

    const QColor blue(20, 40, 200);
    defaults.setValue(QLatin1String(kViewerBackgroundColorKey), UserDefaults::archivedColor(blue));
    EXPECT_EQ(window.imageView()->backgroundColor(), blue);
    EXPECT_EQ(window.imageView()->grab().toImage().pixelColor(5, 5), blue);
    EXPECT_EQ(window.view()->grab().toImage().pixelColor(window.view()->width() - 2,
                                                         window.view()->height() - 2),
              blue);
    EXPECT_EQ(window.liveViewView()->backgroundColor(), blue);
}

// Full screen moves the view into a top-level window of its own. Leaving it gives the view back to
// the main window, visible again, and the action's check mark follows the state.
TEST_F(MainWindowTest, FullScreenIsEnteredAndLeft) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    QAction* fullscreen = window.action(Action::ToggleFullscreen);
    fullscreen->trigger();
    ASSERT_TRUE(window.isFullscreen());
    EXPECT_NE(window.view()->window(), &window);
    EXPECT_TRUE(window.view()->window()->windowState().testFlag(Qt::WindowFullScreen))
        << window.view()->window()->windowState().toInt();
    EXPECT_TRUE(fullscreen->isChecked());
    fullscreen->trigger();
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_EQ(window.view()->window(), &window);
    EXPECT_TRUE(window.view()->isVisible());
    EXPECT_FALSE(fullscreen->isChecked());
}

// With the live-view and inspector panels open, closing the main window must still quit the
// application.
TEST_F(MainWindowTest, ClosingTheMainWindowQuitsWhilePanelsAreOpen) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    window.liveViewPanel()->show();
    window.inspectorPanel()->show();
    // Only a running event loop quits; a second timer ends a loop that would not.
    bool quitByClosing = true;
    // With a 0 ms delay the close runs only once exec() has started the event loop.
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    // If the close does not end the loop, the failsafe records the failure after 10 s and quits,
    // so the test cannot hang.
    QObject::connect(&failsafe, &QTimer::timeout, qApp, [&] {
        quitByClosing = false;
        QCoreApplication::quit();
    });
    failsafe.start(10000);
    QApplication::exec();
    EXPECT_TRUE(quitByClosing);
}

// Records the addresses handed to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // URLs in the order the desktop was asked to open them.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by the name "open", given as a string below, so renaming
    // the slot silently stops the recording.
    void open(const QUrl& url) { urls.append(url); }
};

TEST_F(MainWindowTest, HelpItemsOpenOurPagesAndTheAcknowledgments) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ScopedEnvironment resources("GLIMMERBOX_RESOURCES_DIR", APP_TEST_RESOURCES_DIR);
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);

    UrlRecorder recorder;
    for (const char* scheme : {"https", "mailto"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
    window.action(Action::VisitWebsite)->trigger();
    window.action(Action::Donate)->trigger();
    window.action(Action::SendFeedback)->trigger();
    // The handlers are removed before any assertion can return early, so they do not outlive this
    // test.
    for (const char* scheme : {"https", "mailto"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    // The three URLs arrive in trigger order: website, donation, feedback. The feedback address is
    // checked only for its mailto scheme and a subject in its query.
    ASSERT_EQ(recorder.urls.size(), 3);
    EXPECT_EQ(recorder.urls[0], QUrl(QLatin1String(kWebsiteAddress)));
    EXPECT_EQ(recorder.urls[1], QUrl(QLatin1String(kDonationAddress)));
    EXPECT_EQ(recorder.urls[2].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(recorder.urls[2].query().contains(QStringLiteral("subject=")));

    window.action(Action::Acknowledgments)->trigger();
    AcknowledgmentsWindow* acknowledgments = window.acknowledgmentsWindow();
    EXPECT_TRUE(acknowledgments->isVisible());
    // The page is loaded from the directory named by GLIMMERBOX_RESOURCES_DIR.
    EXPECT_EQ(QFileInfo(acknowledgments->browser()->source().toLocalFile()).fileName(),
              QStringLiteral("Acknowledgments.html"));
    // Every library the program and Lumenforge use; libgphoto2 was missing.
    const QString page = acknowledgments->browser()->toPlainText();
    for (const char* library :
         {"Qt", "libjpeg-turbo", "LibTIFF", "OpenEXR", "LibRaw", "Exiv2", "libgphoto2", "libevdev"})
        EXPECT_TRUE(page.contains(QLatin1String(library))) << library;
}

// With the resources directory empty, opening the acknowledgments still shows the window, only
// with no text. The test calls acknowledgments() directly, with no awakeFromNib.
TEST_F(MainWindowTest, MissingAcknowledgmentsPageLeavesTheWindowEmpty) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ScopedEnvironment resources("GLIMMERBOX_RESOURCES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    window.acknowledgments();
    EXPECT_TRUE(window.acknowledgmentsWindow()->isVisible());
    EXPECT_TRUE(window.acknowledgmentsWindow()->browser()->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, CategorySegmentsChooseTheInspectorFilter) {
    QTemporaryDir emptyBundles;
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    EXPECT_EQ(delegate.propertiesFilter(), QStringLiteral("General"));
    const QStringList expected = {QStringLiteral("General"), QStringLiteral("Nikon"),
                                  QStringLiteral("EXIF"), QStringLiteral("TIFF"),
                                  QStringLiteral("GPS")};
    // Segments 0 to 4 map to General, Nikon, EXIF, TIFF and GPS. Going down from 4 means the first
    // step already moves the filter away from its starting value, General.
    for (int segment = 4; segment >= 0; --segment) {
        window.inspectorPanel()->changeCategory(segment);
        EXPECT_EQ(delegate.propertiesFilter(), expected[segment]);
    }
    // Indexes outside 0–4 leave the filter at General.
    for (int outside : {-1, 5, 99}) {
        window.inspectorPanel()->changeCategory(outside);
        EXPECT_EQ(delegate.propertiesFilter(), QStringLiteral("General"));
    }
}

// The photographer's road: camera attached, a setting changed (and refused), a shot
// from the menu saved, shown and described.
TEST_F(MainWindowTest, ShotFromTheMenuIsSavedShownAndDescribed) {
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR);
    // A simulated D200 on "D200 Module", without live view.
    ScopedEnvironment camera("GLIMMERBOX_SIM_CAMERA", "model=D200;module=D200 Module;attach=0");
    ApplicationDelegate delegate(defaults);
    redirectSaveFolder();
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    window.inspectorPanel()->show();
    delegate.applicationDidFinishLaunching();
    // A second handle on the same simulated module, used to inject camera answers into the running
    // program.
    const SimCamera sim(QStringLiteral(APP_TEST_BUNDLES_DIR), QStringLiteral("D200 Module"));
    ASSERT_TRUE(sim.isLoaded());

    ASSERT_TRUE(waitUntil([&] { return control->connected() && !control->busy(); }));
    ASSERT_TRUE(waitUntil([&] { return anyLabelContains(window, QStringLiteral("D200")); }));
    EXPECT_TRUE(anyLabelContains(window, QStringLiteral("87")));
    EXPECT_TRUE(window.action(Action::Capture)->isEnabled());

    QComboBox* shutter = window.settingPopUp(QStringLiteral("shutter"));
    // The shutter pop-up is filled once it has more than 40 entries.
    ASSERT_TRUE(waitUntil([&] { return shutter->isEnabled() && shutter->count() > 40; }));
    const int before = shutter->currentIndex();

    // The camera refuses a change: the pop-up shows it at once, then snaps back.
    sim.injectResult(MAIDCommandSetCapability, CNkCapShutterSpeed, MAIDResultNotSupported, 1);
    emit shutter->activated(before + 1);
    // The pop-up shows the chosen value before the camera answers, then returns to the earlier
    // index once the refusal arrives.
    EXPECT_EQ(shutter->currentIndex(), before + 1) << "shown at once";
    ASSERT_TRUE(waitUntil([&] { return shutter->currentIndex() == before; }));
    // The pop-up's index and the control's selected shutter index are the same number.
    EXPECT_EQ(control->shutterSelected(), uint(before));

    // 1/250 s chosen in the settings bar reaches the camera: the shot carries it.
    const int chosen = shutter->findText(QStringLiteral("1/250"), Qt::MatchStartsWith);
    ASSERT_GE(chosen, 0);
    // The chosen speed must differ from the current one, or the next checks would prove nothing.
    ASSERT_NE(chosen, before);
    emit shutter->activated(chosen);
    // The control takes the new index as soon as the pop-up is activated.
    EXPECT_EQ(control->shutterSelected(), uint(chosen));
    EXPECT_EQ(shutter->currentIndex(), chosen);

    // Capture from the menu.
    QSignalSpy histogram(window.histogramView(), &HistogramView::countsChanged);
    ASSERT_TRUE(waitUntil([&] { return window.action(Action::Capture)->isEnabled(); }));
    window.action(Action::Capture)->trigger();
    // The delegate sets filePath once the shot is saved, and the shot ends when the camera is no
    // longer busy.
    ASSERT_TRUE(waitUntil([&] { return !delegate.filePath().isEmpty() && !control->busy(); }));
    const QFileInfo saved(delegate.filePath());
    EXPECT_EQ(saved.absolutePath(), saveFolder());
    EXPECT_TRUE(saved.exists());
    EXPECT_GT(saved.size(), 0);

    ImageViewer* viewer = window.imageView();
    ASSERT_TRUE(
        waitUntil([&] { return viewer->path() == saved.filePath() && !viewer->isLoading(); }));
    EXPECT_TRUE(viewer->message().isEmpty()) << viewer->message().toStdString();
    EXPECT_FALSE(viewer->image().isNull());
    EXPECT_TRUE(window.windowTitle().contains(saved.fileName()));
    EXPECT_TRUE(waitUntil([&] { return histogram.count() > 0; })) << "the histogram computes";

    MetadataPanel* inspector = window.inspectorPanel();
    ASSERT_TRUE(waitUntil([&] { return !inspector->isLoading(); }));
    EXPECT_TRUE(inspector->fileInfo().contains(saved.fileName()));
    EXPECT_FALSE(inspector->shownRows().isEmpty()) << "General rows at start";
    // Segment 2 is EXIF, following the order checked in CategorySegmentsChooseTheInspectorFilter.
    inspector->changeCategory(2);
    const PropertyEntryList exif = inspector->shownRows();
    const auto exposure = std::find_if(exif.begin(), exif.end(), [](const PropertyEntry& row) {
        return row.key == QStringLiteral("Exposure Time");
    });
    ASSERT_NE(exposure, exif.end());
    // The shot's EXIF exposure time must be 1/250 = 0.004 s, which shows that the setting chosen
    // in the bar reached the camera.
    EXPECT_NEAR(exposure->value.toDouble(), 1.0 / 250, 1e-9)
        << exposure->value.toString().toStdString();
    EXPECT_EQ(shutter->currentIndex(), chosen);
    EXPECT_EQ(exposure->category, QStringLiteral("EXIF"));

    delegate.applicationWillTerminate();
}

} // namespace

#include "MainWindowTest.moc"

namespace {

// The title named a merged file a second or two before its picture appeared.
TEST_F(MainWindowTest, TitleAndPictureChangeTogether) {
    ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR);
    ScopedEnvironment simulated("GLIMMERBOX_SIM_CAMERA", "");
    ApplicationDelegate delegate(defaults);
    MainWindow window(delegate, defaults);
    delegate.awakeFromNib(window);
    window.show();
    ImageViewer* viewer = window.imageView();
    QStringList titlesOnDisplay;
    // Records the window title each time the viewer changes what it shows, so the test can read
    // which title was up with each picture.
    QObject::connect(viewer, &ImageViewer::displayChanged, &window,
                     [&] { titlesOnDisplay << window.windowTitle(); });

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"DSC_0001.jpg", rampJpeg(QSize(4000, 3000))},
        {"DSC_0002.jpg", QByteArray("not a picture")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root.filePath(QLatin1String(c.name));
        ASSERT_TRUE(writeFile(path, c.bytes));
        const QString before = window.windowTitle();
        titlesOnDisplay.clear();
        // setFilePath starts an asynchronous load, and the title must stay as it was until that
        // load finishes.
        delegate.setFilePath(path);
        ASSERT_TRUE(viewer->isLoading());
        EXPECT_EQ(window.windowTitle().toStdString(), before.toStdString())
            << "the title waits for the picture";
        ASSERT_TRUE(waitUntil([&] { return !viewer->isLoading(); }));
        // Exactly one display change per file, with the new file's name already in the title at
        // that moment.
        ASSERT_EQ(titlesOnDisplay.size(), 1);
        EXPECT_TRUE(titlesOnDisplay[0].contains(QLatin1String(c.name)))
            << titlesOnDisplay[0].toStdString();
    }
    delegate.applicationWillTerminate();
}

} // namespace
