/*
 * Drives the preferences window of a fully built main window and checks, through the UserDefaults
 * it was built over, that controls show stored values and write changes back. The fixture gives
 * each test its own temporary defaults file with the save folder registered. It sets the bundle
 * variable to an empty directory and the simulated-camera variable to an empty string, then
 * builds, shows and opens the preferences before the test body runs. Two tests build their own
 * window instead: one per module set, for the legacy-support box, and one with a simulated camera,
 * so the example file name can take extensions from the selected image quality.
 */
#include "PreferencesWindow.h"
#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "MainWindow.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using namespace glimmerbox;
using namespace glimmerbox::testing;

namespace {

// Members are built in declaration order and destroyed in reverse. Both temporary directories
// therefore exist before the variable and the defaults file that use their paths.
class PreferencesWindowTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QTemporaryDir emptyBundles;
    // Points the bundle variable at a directory that is empty for the whole test.
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path())};
    // Nikon's module set, for which "Support older cameras" means something.
    ScopedEnvironment simulated{"GLIMMERBOX_SIM_CAMERA", ""};
    // Each test gets a new defaults file inside its own temporary directory, so no value carries
    // over from another test.
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    ApplicationDelegate delegate{defaults};
    // Declared after delegate and defaults, so the window built from them is destroyed before
    // either of them.
    std::unique_ptr<MainWindow> window;
    // Owned by the window; set in SetUp and never deleted here.
    PreferencesWindow* preferences = nullptr;

    void SetUp() override {
        // Registered before the window is built, because the destination pop-up fills item 0 from
        // this key when it is made. It is a registered default, not a user value, which the
        // cancelled-chooser check relies on.
        defaults.registerDefaults(
            {{QLatin1String(kSaveFolderKey), root.filePath(QStringLiteral("Pictures"))}});
        window = std::make_unique<MainWindow>(delegate, defaults);
        preferences = window->preferencesWindow();
        window->show();
        window->showPreferences();
    }
};

// The "Preferences" toolbar allows only "General", and an unknown identifier allows nothing. The
// window holds exactly one toolbar, with that one action, shown as selected.
TEST_F(PreferencesWindowTest, ToolbarHoldsOneGeneralItem) {
    EXPECT_EQ(toolbarAllowedItemIdentifiers(QStringLiteral("Preferences")),
              QStringList{QStringLiteral("General")});
    EXPECT_TRUE(toolbarAllowedItemIdentifiers(QStringLiteral("Other")).isEmpty());
    const auto toolbars = preferences->findChildren<QToolBar*>();
    ASSERT_EQ(toolbars.size(), 1);
    EXPECT_EQ(toolbars[0]->objectName(), QStringLiteral("Preferences"));
    ASSERT_EQ(toolbars[0]->actions().size(), 1);
    EXPECT_EQ(toolbars[0]->actions()[0]->text(), QStringLiteral("General"));
    EXPECT_TRUE(toolbars[0]->actions()[0]->isChecked());
}

TEST_F(PreferencesWindowTest, ControlsShowAndWriteTheDefaults) {
    // Every check box is bound to a default: toggling one writes it, and a value
    // written elsewhere shows at once.
    const auto boxes = preferences->findChildren<QCheckBox*>();
    // At least one box per boolean key. Extra boxes are allowed as long as clicking them changes
    // none of these keys.
    EXPECT_GE(boxes.size(), 7);
    const QStringList boolKeys = {
        QLatin1String(kDisplayAfterCaptureKey),      QLatin1String(kImportLaunchApplicationKey),
        QLatin1String(kImportCreateProjectKey),      QLatin1String(kCreateHighDynamicRangeImageKey),
        QLatin1String(kAutomaticallyAlignImagesKey), QLatin1String(kDeleteOriginalFilesKey),
        QLatin1String(kEnableLegacySupportKey)};
    QStringList seen;
    for (QCheckBox* box : boxes) {
        // Snapshot of every key before the click, built by an immediately invoked lambda so that
        // `before` can stay const.
        const auto before = [&] {
            QMap<QString, bool> values;
            for (const QString& key : boolKeys)
                values[key] = defaults.boolForKey(key);
            return values;
        }();
        box->click();
        for (const QString& key : boolKeys) {
            // Only keys the click changed are checked, so each box is matched to its key by its
            // effect and not by its order or name.
            if (defaults.boolForKey(key) != before[key]) {
                seen << key;
                EXPECT_EQ(defaults.boolForKey(key), box->isChecked()) << key.toStdString();
                // Writing the opposite of the box's state restores the value from before the
                // click. For example, false becomes true on the click, then false is written and
                // the box must clear again. The next box therefore starts from the same defaults.
                defaults.setValue(key, !box->isChecked());
                EXPECT_EQ(box->isChecked(), defaults.boolForKey(key)) << key.toStdString();
            }
        }
    }
    // Both lists are sorted before they are compared. A key changed by two boxes would appear
    // twice, and a key no box changes would be missing; either way the check fails.
    seen.sort();
    QStringList all = boolKeys;
    all.sort();
    EXPECT_EQ(seen, all);

    // The delay spin box and the stem.
    const auto spins = preferences->findChildren<QSpinBox*>();
    // Relies on findChildren returning the delay box first and the shot-count box second.
    ASSERT_EQ(spins.size(), 2);
    spins[0]->setValue(4);
    // Setting the spin box's value writes the default at once, with no further call.
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSelfTimerDelayKey)), 4);
    defaults.setValue(QLatin1String(kSelfTimerShotsKey), 3);
    EXPECT_EQ(spins[1]->value(), 3);
}

// "Support older cameras" chooses among Nikon's camera modules; with the libgphoto2 module
// serving it changed nothing and said nothing. It is now disabled there, with a word of why.
TEST(PreferencesLegacySupport, DisabledWithAReasonWhenLibgphoto2Serves) {
    const struct {
        const char* name;
        ModuleSet set;
        bool enabled;
    } cases[] = {{"libgphoto2", ModuleSet::Gphoto, false},
                 {"simulated modules", ModuleSet::Simulated, true}};
    for (const auto& c : cases) {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(c.name);
        // Every case builds its own directories, defaults, delegate and window inside the loop.
        // They are destroyed in reverse order at the end of each iteration, the window first.
        QTemporaryDir root;
        QTemporaryDir emptyBundles;
        ScopedEnvironment bundles("GLIMMERBOX_BUNDLES_DIR", QFile::encodeName(emptyBundles.path()));
        // Chosen before the delegate and window are built; it is reset to no choice at the end of
        // the iteration.
        selectModuleSet(c.set);
        UserDefaults defaults(root.filePath(QStringLiteral("defaults.ini")));
        ApplicationDelegate delegate(defaults);
        defaults.registerDefaults(
            {{QLatin1String(kSaveFolderKey), root.filePath(QStringLiteral("Pictures"))}});
        MainWindow window(delegate, defaults);
        window.show();
        window.showPreferences();
        PreferencesWindow* preferences = window.preferencesWindow();
        QCheckBox* legacy = nullptr;
        // Found by its label's prefix; if several match, the last is kept.
        for (QCheckBox* box : preferences->findChildren<QCheckBox*>())
            if (box->text().startsWith(QStringLiteral("Support older cameras")))
                legacy = box;
        ASSERT_NE(legacy, nullptr);
        EXPECT_EQ(legacy->isEnabled(), c.enabled);
        auto* note = preferences->findChild<QLabel*>(QStringLiteral("legacySupportNote"));
        // When the box is enabled, the note may be missing or hidden. When it is disabled, the
        // note must exist and be visible.
        EXPECT_EQ(note != nullptr && note->isVisible(), !c.enabled);
        if (note) {
            EXPECT_TRUE(note->text().contains(QStringLiteral("libgphoto2")));
            // The tooltip carries the same words, so hovering over the disabled box gives the same
            // reason.
            EXPECT_EQ(legacy->toolTip(), note->text());
        }
        selectModuleSet(std::nullopt);
    }
}

// Without a camera the kind of file is not known: the name stands without extension.
TEST_F(PreferencesWindowTest, ExampleNameFollowsStemPatternAndNumber) {
    QLabel* example = preferences->exampleName();
    EXPECT_EQ(example->text(), QStringLiteral("DSC_0000"));
    // Each write to the save index or format key updates the label straight away, with no call to
    // the window.
    defaults.setValue(QLatin1String(kSaveIndexKey), 7);
    EXPECT_EQ(example->text(), QStringLiteral("DSC_0007"));
    defaults.setValue(QLatin1String(kSaveFormatKey), 41);
    EXPECT_EQ(example->text(), QStringLiteral("DSC.0007"));
    defaults.setValue(QLatin1String(kSaveFormatKey), 30);
    EXPECT_EQ(example->text(), QStringLiteral("DSC007"));
    auto edits = preferences->findChildren<QLineEdit*>();
    QLineEdit* stem = nullptr;
    // The stem edit is found by its current text, which is the stem shown in the label.
    for (QLineEdit* edit : edits)
        if (edit->text() == QStringLiteral("DSC"))
            stem = edit;
    ASSERT_NE(stem, nullptr);
    // Selecting everything first makes the typed text replace "DSC" instead of being inserted into
    // it.
    stem->selectAll();
    QTest::keyClicks(stem, QStringLiteral("IMG"));
    // After typing, the default holds the whole new stem. The label keeps the format that was
    // stored above and shows "IMG007".
    EXPECT_EQ(defaults.stringForKey(QLatin1String(kSaveFilenameKey)), QStringLiteral("IMG"));
    EXPECT_EQ(example->text(), QStringLiteral("IMG007"));
    // Writes 0 to the save index; the label follows it and still uses the same stem and format.
    preferences->resetSaveCount();
    EXPECT_EQ(defaults.integerForKey(QLatin1String(kSaveIndexKey)), 0);
    EXPECT_EQ(example->text(), QStringLiteral("IMG000"));
}

TEST_F(PreferencesWindowTest, OtherFolderItemOpensTheChooserAsASheet) {
    QComboBox* destination = preferences->destination();
    // Item 0 holds the current folder, item 2 is the entry that opens the chooser.
    ASSERT_EQ(destination->count(), 3);
    EXPECT_EQ(destination->itemText(2), QStringLiteral("Other…"));
    EXPECT_EQ(destination->itemData(0).toString(), root.filePath(QStringLiteral("Pictures")));

    // Items 0 and 1 open nothing.
    preferences->changeSaveFolder(0);
    preferences->changeSaveFolder(1);
    // Neither index creates a chooser; folderChooser stays null.
    EXPECT_EQ(preferences->folderChooser(), nullptr);

    // Cancelled: item 0 again, nothing stored.
    destination->setCurrentIndex(2);
    // The handler is called directly after the index is set, as the pop-up's own signal would call
    // it.
    preferences->changeSaveFolder(2);
    QFileDialog* chooser = preferences->folderChooser();
    ASSERT_NE(chooser, nullptr);
    // Window-modal, so only the preferences window is blocked while the chooser is open.
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    // On rejection, the pop-up returns to item 0 and no user value is written; the registered
    // default still applies.
    chooser->reject();
    EXPECT_EQ(destination->currentIndex(), 0);
    EXPECT_FALSE(defaults.hasUserValue(QLatin1String(kSaveFolderKey)));

    // Chosen: stored, and shown as item 0.
    const QString chosen = root.filePath(QStringLiteral("Shoot"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    destination->setCurrentIndex(2);
    preferences->changeSaveFolder(2);
    chooser = preferences->folderChooser();
    ASSERT_NE(chooser, nullptr);
    // Emitting the selection signal stands in for the user picking the folder in the dialog.
    emit chooser->fileSelected(chosen);
    // done is called through the QDialog base, where it is public. Because it is virtual, the file
    // dialog's own handling still runs.
    static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    EXPECT_EQ(defaults.stringForKey(QLatin1String(kSaveFolderKey)), chosen);
    EXPECT_EQ(destination->currentIndex(), 0);
    EXPECT_EQ(destination->itemData(0).toString(), chosen);
    // The item's text is the folder's last path component; its data is the full path.
    EXPECT_EQ(destination->itemText(0), QStringLiteral("Shoot"));
}

} // namespace

namespace {

// Neither photo application exists on this desktop: both stay listed, disabled and
// marked, and a stored choice still shows as chosen.
TEST_F(PreferencesWindowTest, PhotoApplicationsThatAreNotInstalledAreDisabled) {
    // The combo box is found by its contents: a first item "None" and some item whose data is 2.
    QComboBox* importInto = nullptr;
    for (QComboBox* box : preferences->findChildren<QComboBox*>()) {
        if (box->findData(2) >= 0 && box->itemText(0) == QStringLiteral("None"))
            importInto = box;
    }
    ASSERT_NE(importInto, nullptr);
    ASSERT_EQ(importInto->count(), 3);
    // Per-item enabled flags are read through the QStandardItemModel behind the combo box.
    const auto* items = qobject_cast<QStandardItemModel*>(importInto->model());
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(items->item(0)->isEnabled());
    EXPECT_EQ(importInto->itemText(1), QStringLiteral("Aperture (not installed)"));
    EXPECT_EQ(importInto->itemText(2), QStringLiteral("iPhoto (not installed)"));
    EXPECT_FALSE(items->item(1)->isEnabled());
    EXPECT_FALSE(items->item(2)->isEnabled());
    // A stored value of 2 still selects index 2, even though that item is disabled.
    defaults.setValue(QLatin1String(kImportApplicationNameKey), 2);
    EXPECT_EQ(importInto->currentIndex(), 2);
}

// The next picture was named "DSC_0001.nef" while the camera saved JPEG files: the name
// takes the extensions of the files the camera's image quality gives.
TEST(PreferencesWithCameraTest, ExampleNameHasTheExtensionsOfTheCamerasImageQuality) {
    QTemporaryDir root;
    // This test uses the test bundle directory and a simulated camera.
    ScopedEnvironment bundles{"GLIMMERBOX_BUNDLES_DIR", APP_TEST_BUNDLES_DIR};
    ScopedEnvironment camera{"GLIMMERBOX_SIM_CAMERA", "model=D90;attach=0"};
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    ApplicationDelegate delegate{defaults};
    defaults.registerDefaults(
        {{QLatin1String(kSaveFolderKey), root.filePath(QStringLiteral("Pictures"))}});
    // Written before the window is built, so the label starts at "0001".
    defaults.setValue(QLatin1String(kSaveIndexKey), 1);
    // The delegate makes the control before any window exists.
    NikonControl* control = delegate.control();
    ASSERT_NE(control, nullptr);
    MainWindow window(delegate, defaults);
    QLabel* example = window.preferencesWindow()->exampleName();
    // Launching starts the connection; the waits below poll until the camera is connected and has
    // reported its quality list.
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return control->connected(); }));
    // The simulated camera starts at "JPEG Fine".
    ASSERT_TRUE(waitUntil([&] { return !control->compressionValues().isEmpty(); }));
    EXPECT_EQ(control->compressionValues().value(int(control->compressionSelected())),
              QStringLiteral("JPEG Fine"));
    EXPECT_EQ(example->text(), QStringLiteral("DSC_0001.jpg"));

    // The texts of the simulated modules and of libgphoto2's Nikon bodies.
    const struct {
        const char* quality;
        const char* expected;
    } cases[] = {
        {"RAW", "DSC_0001.nef"},
        {"RAW+JPEG Basic", "DSC_0001.nef, DSC_0001.jpg"},
        {"TIFF (RGB)", "DSC_0001.tiff"},
        {"JPEG Normal", "DSC_0001.jpg"},
        {"NEF (Raw)", "DSC_0001.nef"},
        {"NEF+Fine", "DSC_0001.nef, DSC_0001.jpg"},
        {"Fine", "DSC_0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        // Replaces the camera's list with two entries; selecting index 1 puts the case's quality
        // text under test.
        control->setCompressionValues({QStringLiteral("JPEG Fine"), QLatin1String(c.quality)});
        control->setCompressionSelected(1);
        EXPECT_EQ(example->text(), QLatin1String(c.expected));
        // Going back to index 0, "JPEG Fine", must restore the ".jpg" name, so every case starts
        // from the same label.
        control->setCompressionSelected(0);
        EXPECT_EQ(example->text(), QStringLiteral("DSC_0001.jpg"));
    }
    // Pairs with the launch call above before the locals are destroyed.
    delegate.applicationWillTerminate();
}

} // namespace
