/*
 * Checks the application's table of defaults against a fresh store in a temporary ini file: each
 * key reads its registered value and type, the viewer colour decodes to opaque dark grey,
 * colorForKey rejects bytes that are not a colour, the bookmark key stays unregistered, user
 * values override the table and survive a reopened store, and valueChanged fires only when the
 * value in effect changes. The fixture gives each test a new folder and store with only the table
 * registered.
 */
#include "ApplicationDefaults.h"
#include "UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QDir>

#include <QTemporaryDir>
#include <algorithm>

using namespace glimmerbox;

namespace {

struct ExpectedDefault {
    const char* key;
    DefaultType type;
    QVariant value;
};

class ApplicationDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Declared after the folder, so the folder exists when the store's path is taken from it.
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // Registered in SetUp, so each test starts with the table and no user values.
        registerApplicationDefaults(defaults);
    }
};

TEST_F(ApplicationDefaultsTest, FreshStoreReadsEveryRegisteredValue) {
    // Twenty-six rows here; with the colour key the table holds 27.
    const std::vector<ExpectedDefault> expected = {
        {"SaveFolder", DefaultType::String,
         QDir::homePath() + QStringLiteral("/Pictures/Glimmerbox")},
        {"SaveFolderMount", DefaultType::String, QString()},
        {"SaveFilename", DefaultType::String, QStringLiteral("DSC")},
        {"SaveIndex", DefaultType::Integer, 0},
        {"SaveFormat", DefaultType::Integer, 42},
        {"HideExtension", DefaultType::Bool, false},
        {"ImportApplicationName", DefaultType::Integer, 0},
        {"ImportLaunchApplication", DefaultType::Bool, true},
        {"ImportProjectName", DefaultType::String, QStringLiteral("Glimmerbox")},
        {"ImportCreateProject", DefaultType::Bool, true},
        {"DisplayAfterCapture", DefaultType::Bool, true},
        {"CreateHighDynamicRangeImage", DefaultType::Bool, false},
        {"AutomaticallyAlignImages", DefaultType::Bool, true},
        {"DeleteOriginalFiles", DefaultType::Bool, false},
        {"HighDynamicRangeImageFormat", DefaultType::Integer, 0},
        {"SelfTimerDelay", DefaultType::Integer, 10},
        {"SelfTimerShots", DefaultType::Integer, 1},
        {"EnableLegacySupport", DefaultType::Bool, false},
        {"MainWindowGeometry", DefaultType::String, QString()},
        {"IntervalHours", DefaultType::Integer, 0},
        {"IntervalMinutes", DefaultType::Integer, 0},
        {"IntervalSeconds", DefaultType::Integer, 10},
        {"BracketingFrom", DefaultType::String, QString()},
        {"BracketingTo", DefaultType::String, QString()},
        {"BracketingStep", DefaultType::Integer, 2},
        {"BracketingDelay", DefaultType::Integer, 0},
    };
    // The table is built from the home path, the same base the expected save folder uses.
    const auto table = registeredDefaults(QDir::homePath());
    for (const ExpectedDefault& entry : expected) {
        SCOPED_TRACE(entry.key);
        const QString key = QLatin1String(entry.key);
        EXPECT_TRUE(defaults.isRegistered(key));
        // Nothing was stored, so each value read comes from the registration alone.
        EXPECT_FALSE(defaults.hasUserValue(key));
        EXPECT_EQ(defaults.value(key), entry.value);
        // A key missing from the table stops the whole test at the assertion below, since ASSERT
        // returns from the test body.
        const auto row = std::find_if(table.begin(), table.end(), [&](const RegisteredDefault& r) {
            return key == QLatin1String(r.key);
        });
        ASSERT_NE(row, table.end());
        EXPECT_EQ(row->type, entry.type);
    }
    // The colour key is the one more row of the table.
    EXPECT_EQ(table.size(), expected.size() + 1);
}

TEST_F(ApplicationDefaultsTest, ViewerBackgroundIsOpaqueDarkGrey) {
    const QColor color = defaults.colorForKey(QLatin1String(kViewerBackgroundColorKey));
    ASSERT_TRUE(color.isValid());
    // The components come back through QColor's integer channels, so 0.1 is matched within 1e-3;
    // alpha 1.0 comes back exactly.
    EXPECT_NEAR(color.redF(), 0.1, 1e-3);
    EXPECT_NEAR(color.greenF(), 0.1, 1e-3);
    EXPECT_NEAR(color.blueF(), 0.1, 1e-3);
    EXPECT_DOUBLE_EQ(color.alphaF(), 1.0);
}

TEST_F(ApplicationDefaultsTest, ColorForKeyWithoutArchivedColourIsInvalid) {
    // One stray byte is not an archived colour, and a key never stored has nothing to decode; both
    // give an invalid colour.
    defaults.setValue(QStringLiteral("Garbage"), QByteArray("\x01", 1));
    EXPECT_FALSE(defaults.colorForKey(QStringLiteral("Garbage")).isValid());
    EXPECT_FALSE(defaults.colorForKey(QStringLiteral("NoSuchKey")).isValid());
}

TEST_F(ApplicationDefaultsTest, BookmarkIsNotRegistered) {
    const QString key = QLatin1String(kSaveFolderBookmarkKey);
    EXPECT_FALSE(defaults.isRegistered(key));
    // With no registration the read is an invalid QVariant, not an empty value.
    EXPECT_FALSE(defaults.value(key).isValid());
}

TEST_F(ApplicationDefaultsTest, UserValuesWinAndSurviveRestart) {
    defaults.setValue(QLatin1String(kSaveFormatKey), 30);
    defaults.setValue(QLatin1String(kSaveFilenameKey), QStringLiteral("IMG"));
    defaults.setValue(QLatin1String(kDisplayAfterCaptureKey), false);
    defaults.setValue(QLatin1String(kViewerBackgroundColorKey),
                      UserDefaults::archivedColor(QColor(Qt::red)));
    // Flushed to the ini file so that the second store on the same file reads the values.
    defaults.synchronize();

    UserDefaults reopened(folder.filePath(QStringLiteral("defaults.ini")));
    // The reopened store needs the table again; the user values it reads come from the file.
    registerApplicationDefaults(reopened);
    EXPECT_EQ(reopened.integerForKey(QLatin1String(kSaveFormatKey)), 30);
    EXPECT_EQ(reopened.stringForKey(QLatin1String(kSaveFilenameKey)), QStringLiteral("IMG"));
    EXPECT_FALSE(reopened.boolForKey(QLatin1String(kDisplayAfterCaptureKey)));
    EXPECT_EQ(reopened.colorForKey(QLatin1String(kViewerBackgroundColorKey)), QColor(Qt::red));

    reopened.removeValue(QLatin1String(kSaveFormatKey));
    // Removing the user value falls back to the registered 42.
    EXPECT_EQ(reopened.integerForKey(QLatin1String(kSaveFormatKey)), 42);
}

TEST_F(ApplicationDefaultsTest, ObserversHearEveryChangeOfTheValueInEffect) {
    const QString key = QLatin1String(kViewerBackgroundColorKey);
    QSignalSpy changed(&defaults, &UserDefaults::valueChanged);
    const QByteArray red = UserDefaults::archivedColor(QColor(Qt::red));

    defaults.setValue(key, red);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), key);

    // Setting the value already in effect, or removing a key never stored, changes nothing, so the
    // count stays at one.
    defaults.setValue(key, red); // the value in effect: silent
    defaults.removeValue(QStringLiteral("NeverStored"));
    EXPECT_EQ(changed.count(), 1);

    // Removing red brings back the registered colour, a different value in effect, so this emits.
    defaults.removeValue(key); // back to the registered colour
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), key);
}

} // namespace
