// The registry and the transformers that need no image files.
#include "ApplicationDefaults.h"
#include "PathImageValueTransformer.h"
#include "PathTitleValueTransformer.h"
#include "PropertyEntry.h"
#include "SelfTimerValueTransformer.h"
#include "SettingsValueTransformer.h"
#include "UserDefaults.h"
#include "ValueTransformerRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QPixmap>
#include <QTemporaryDir>

using namespace glimmerbox;

namespace {

// The members are built in order of declaration. The folder exists first, its path names the
// defaults file, and the registry is then built on those defaults. registerApplicationDefaults
// runs in SetUp, before any transformer reads a key.
class ValueTransformersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        registerApplicationDefaults(defaults);
    }
    QString pathOf(const QString& name) const { return folder.filePath(name); }
    // Looks a transformer up by name. EXPECT_NE reports a failed lookup with the name that was
    // asked for.
    const ValueTransformer& transformer(const char* name) const {
        const ValueTransformer* found = registry.valueTransformerForName(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    ValueTransformerRegistry registry{defaults};
};

// Six transformers are registered, each with its output type, and none of them reverses. Lookup is
// by exact, case-sensitive class name.
TEST_F(ValueTransformersTest, EveryTransformerIsFoundByItsClassNameAndDoesNotReverse) {
    const struct {
        const char* name;
        QMetaType output;
    } cases[] = {
        {"PathImageValueTransformer", QMetaType::fromType<QPixmap>()},
        {"PathTitleValueTransformer", QMetaType::fromType<QString>()},
        {"FileInfoValueTransformer", QMetaType::fromType<QString>()},
        {"PropertiesValueTransformer", QMetaType::fromType<PropertyEntryList>()},
        {"SettingsValueTransformer", QMetaType::fromType<QStringList>()},
        {"SelfTimerValueTransformer", QMetaType::fromType<uint>()},
    };
    for (const auto& c : cases) {
        const ValueTransformer* found = registry.valueTransformerForName(QLatin1String(c.name));
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->transformedValueClass(), c.output) << c.name;
        EXPECT_FALSE(found->allowsReverseTransformation()) << c.name;
    }
    EXPECT_EQ(registry.names().size(), 6);
    // Only the class names: no other spelling finds a transformer.
    EXPECT_EQ(registry.valueTransformerForName(QStringLiteral("FileInfo")), nullptr);
    EXPECT_EQ(registry.valueTransformerForName(QStringLiteral("fileinfovaluetransformer")),
              nullptr);
}

// Five transformers give an invalid QVariant for input of the wrong type. The settings transformer
// instead answers anything but a list with a single "--".
TEST_F(ValueTransformersTest, NullOrWrongInputGivesNullExceptForSettings) {
    const char* nullForWrongInput[] = {"PathImageValueTransformer", "PathTitleValueTransformer",
                                       "FileInfoValueTransformer", "PropertiesValueTransformer",
                                       "SelfTimerValueTransformer"};
    const QVariant wrongInputs[] = {QVariant(), QVariant(QByteArray("x")),
                                    QVariant(QVariantList{1, 2}), QVariant(QSize(1, 1))};
    for (const char* name : nullForWrongInput) {
        for (const QVariant& input : wrongInputs)
            EXPECT_FALSE(transformer(name).transformedValue(input).isValid())
                << name << " " << input.typeName();
    }
    // A number is a wrong input for the path transformers, a text for the self-timer.
    EXPECT_FALSE(transformer("PathTitleValueTransformer").transformedValue(42).isValid());
    EXPECT_FALSE(transformer("FileInfoValueTransformer").transformedValue(42).isValid());
    EXPECT_FALSE(
        transformer("SelfTimerValueTransformer").transformedValue(QStringLiteral("3")).isValid());
    // A QVariantList is skipped because the settings transformer passes lists through.
    for (const QVariant& input : wrongInputs) {
        if (input.typeId() == QMetaType::QVariantList)
            continue; // a list is the settings transformer's input
        EXPECT_EQ(transformer("SettingsValueTransformer").transformedValue(input).toStringList(),
                  QStringList{QStringLiteral("--")});
    }
}

// A non-empty QStringList passes unchanged, and an empty one becomes {"--"}. A QVariantList passes
// through even when empty. Any non-list input also becomes {"--"}.
TEST_F(ValueTransformersTest, SettingsListsPassAndMissingListsShowDashes) {
    const QStringList dashes{QStringLiteral("--")};
    const QStringList speeds{QStringLiteral("1/250"), QStringLiteral("1/125")};
    const struct {
        const char* name;
        QVariant input;
        QVariant expected;
    } cases[] = {
        {"nil", QVariant(), dashes},
        {"list of texts", speeds, speeds},
        {"camera offers none (empty text list)", QStringList(), dashes},
        {"empty array", QVariantList(), QVariantList()},
        {"array", QVariantList{1, QStringLiteral("a")}, QVariantList{1, QStringLiteral("a")}},
        {"a text", QStringLiteral("1/250"), dashes},
        {"a number", 3, dashes},
    };
    const auto& settings = transformer("SettingsValueTransformer");
    for (const auto& c : cases) {
        const QVariant result = settings.transformedValue(c.input);
        // The type is checked on its own, so a QVariantList result is not accepted in place of a
        // QStringList, or the other way round.
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(result.typeId(), c.expected.typeId()) << c.name;
    }
}

// The elapsed time is the delay minus the seconds remaining, held at zero. For example, 10 − 3
// gives 7, while 5 − 8 gives 0 instead of wrapping around as an unsigned value. Int, uint,
// qlonglong and double inputs all work.
TEST_F(ValueTransformersTest, SelfTimerGivesSecondsElapsedSinceTheCountdownBegan) {
    const struct {
        int delay;
        QVariant remaining;
        uint elapsed;
    } cases[] = {
        {10, 10, 0},
        {10, 3, 7},
        {10, 0, 10},
        {10, 3u, 7},
        {10, qlonglong(1), 9},
        {2, 2.0, 0},
        {0, 0, 0},
        // The delay was shortened during the countdown: never a wrapped-around count.
        {5, 8, 0},
    };
    const auto& selfTimer = transformer("SelfTimerValueTransformer");
    for (const auto& c : cases) {
        // The delay is rewritten before each call, and the results follow it. So the transformer
        // reads the stored delay each time it runs.
        defaults.setValue(QLatin1String(kSelfTimerDelayKey), c.delay);
        const QVariant result = selfTimer.transformedValue(c.remaining);
        EXPECT_EQ(result.typeId(), QMetaType::UInt);
        EXPECT_EQ(result.toUInt(), c.elapsed)
            << c.delay << " - " << c.remaining.toString().toStdString();
    }
    // Negative or not a number: no result.
    EXPECT_FALSE(selfTimer.transformedValue(-1).isValid());
    EXPECT_FALSE(selfTimer.transformedValue(qQNaN()).isValid());
}

// The title is the last path component. A trailing slash and the ".", "//" parts are ignored, the
// root stays "/", and the path need not exist. An empty path gives no result.
TEST_F(ValueTransformersTest, PathTitleIsTheLastComponentOfThePath) {
    const struct {
        QString path;
        QString title;
    } cases[] = {
        {QStringLiteral("/home/ann/Pictures/DSC_0001.jpg"), QStringLiteral("DSC_0001.jpg")},
        {QStringLiteral("/home/ann/Pictures/"), QStringLiteral("Pictures")},
        {QStringLiteral("/home/ann//Pictures/./Glimmerbox"), QStringLiteral("Glimmerbox")},
        {QStringLiteral("relative/name.nef"), QStringLiteral("name.nef")},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("/no/such/folder/Ünïcode name.tiff"), QStringLiteral("Ünïcode name.tiff")},
    };
    const auto& title = transformer("PathTitleValueTransformer");
    for (const auto& c : cases)
        EXPECT_EQ(title.transformedValue(c.path).toString(), c.title) << c.path.toStdString();
    EXPECT_FALSE(title.transformedValue(QString()).isValid());
}

// Every result is a 16 × 16 pixmap. A folder, a missing path and an empty path all give the folder
// icon. For the file, only the size is checked.
TEST_F(ValueTransformersTest, PathImageIsAlways16By16AndAFolderForAMissingPath) {
    QFile file(pathOf(QStringLiteral("note.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("text");
    file.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    const QFileIconProvider provider;
    // The reference icon is drawn at 16 × 16 with a device pixel ratio of 1.0 and converted to
    // ARGB32. This makes the pixel comparison independent of the pixmap's native format.
    const QImage folderIcon = provider.icon(QFileIconProvider::Folder)
                                  .pixmap(QSize(16, 16), 1.0)
                                  .toImage()
                                  .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(folderIcon.isNull());
    const struct {
        const char* name;
        QString path;
        bool folder;
    } cases[] = {
        {"file", pathOf(QStringLiteral("note.txt")), false},
        {"folder", pathOf(QStringLiteral("sub")), true},
        {"missing", pathOf(QStringLiteral("gone/DSC_0001.jpg")), true},
        {"empty", QString(), true},
    };
    const auto& image = transformer("PathImageValueTransformer");
    for (const auto& c : cases) {
        const QVariant result = image.transformedValue(c.path);
        ASSERT_EQ(result.typeId(), QMetaType::QPixmap) << c.name;
        const QPixmap pixmap = result.value<QPixmap>();
        // deviceIndependentSize divides by the pixmap's device pixel ratio, so a pixmap drawn at a
        // higher ratio still counts as 16 × 16.
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(16, 16)) << c.name;
        if (c.folder) {
            EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32), folderIcon)
                << c.name;
        }
    }
}

// Only the display names are compared, without regard to case. "aperture" sorts before
// "Brightness", although plain comparison would put the capital B first. "APERTURE" compares equal
// to "aperture" despite its different value and category.
TEST(PropertyEntryTest, ComparesDisplayNamesWithoutRegardToCase) {
    const PropertyEntry lower{QStringLiteral("aperture"), 1, QStringLiteral("EXIF")};
    const PropertyEntry upper{QStringLiteral("Brightness"), 2, QStringLiteral("EXIF")};
    const PropertyEntry same{QStringLiteral("APERTURE"), 3, QStringLiteral("TIFF")};
    EXPECT_LT(lower.compare(upper), 0);
    EXPECT_GT(upper.compare(lower), 0);
    EXPECT_EQ(lower.compare(same), 0);
}

} // namespace
