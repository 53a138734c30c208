// The inspector's rows, from made-up property maps and from the simulated camera's files.
#include "ImageFixtures.h"

#include "ImageProperties.h"
#include "PropertiesValueTransformer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <optional>

using namespace glimmerbox;

namespace {

// Returns the first row whose display name matches, or nullopt when none does.
std::optional<PropertyEntry> rowNamed(const PropertyEntryList& rows, const QString& key) {
    for (const PropertyEntry& row : rows)
        if (row.key == key)
            return row;
    return std::nullopt;
}

// Gives the distinct categories in sorted order, so the comparison does not depend on the order of
// the rows.
QStringList categoriesOf(const PropertyEntryList& rows) {
    QStringList categories;
    for (const PropertyEntry& row : rows)
        if (!categories.contains(row.category))
            categories << row.category;
    categories.sort();
    return categories;
}

// Compares each adjacent pair with PropertyEntry::compare. An empty list or a single row counts as
// sorted.
bool isSorted(const PropertyEntryList& rows) {
    for (qsizetype i = 1; i < rows.size(); ++i)
        if (rows[i - 1].compare(rows[i]) > 0)
            return false;
    return true;
}

// Takes either a property map or a file path, as the tests below use both. It first checks that
// the result really holds a PropertyEntryList, so a null result fails here rather than only
// yielding an empty list.
PropertyEntryList transformed(const QVariant& input) {
    const QVariant result = PropertiesValueTransformer().transformedValue(input);
    EXPECT_EQ(result.typeId(), QMetaType::fromType<PropertyEntryList>().id());
    return result.value<PropertyEntryList>();
}

// Braced group names pick the category. {MakerNikon} becomes Nikon; {Exif}, {ExifAux} and the
// unlisted {Iop} become EXIF; {TIFF} and {GPS} keep their names. Top-level keys become General.
// The dotted prefixes are dropped from key names, and some names are reworded, such as Make to
// "Manufacturer" and GPSVersionID to "GPS Version ID".
TEST(PropertiesValueTransformerTest, GroupsGiveTheirCategoryAndTopLevelValuesAreGeneral) {
    const QVariantMap nested{{QStringLiteral("inner"), 1}};
    // A date value is expected to come through unchanged, not as text.
    const QDateTime when(QDate(2026, 12, 13), QTime(18, 0));
    const QVariantMap properties{
        {QStringLiteral("PixelWidth"), 3008},
        {QStringLiteral("{MakerNikon}"),
         QVariantMap{{QStringLiteral("Exif.Nikon3.Quality"), QStringLiteral("FINE")}}},
        {QStringLiteral("{Exif}"), QVariantMap{{QStringLiteral("Exif.Photo.FNumber"), 5.6}}},
        {QStringLiteral("{ExifAux}"), QVariantMap{{QStringLiteral("LensModel"), when}}},
        {QStringLiteral("{TIFF}"),
         QVariantMap{{QStringLiteral("Exif.Image.Make"), QStringLiteral("NIKON")}}},
        {QStringLiteral("{GPS}"),
         QVariantMap{{QStringLiteral("Exif.GPSInfo.GPSVersionID"), QVariantList{2, 2, 0, 0}}}},
        {QStringLiteral("{Iop}"),
         QVariantMap{{QStringLiteral("Exif.Iop.InteroperabilityIndex"), QStringLiteral("R98")},
                     {QStringLiteral("Nested"), nested}}},
    };
    const PropertyEntryList rows = transformed(properties);
    const struct {
        const char* key;
        QVariant value;
        const char* category;
    } expected[] = {
        {"Pixel Width", 3008, "General"},
        {"Quality", QStringLiteral("FINE"), "Nikon"},
        {"FNumber", 5.6, "EXIF"},
        {"LensModel", when, "EXIF"},
        {"Manufacturer", QStringLiteral("NIKON"), "TIFF"},
        {"GPS Version ID", QStringLiteral("2, 2, 0, 0"), "GPS"},
        {"Interoperability Index", QStringLiteral("R98"), "EXIF"}, // a group of no name of ours
        {"Nested", nested, "EXIF"},                                // only one level is opened
    };
    // Eight rows means the nested map was not flattened into rows of its own.
    ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
    for (const auto& e : expected) {
        const auto row = rowNamed(rows, QLatin1String(e.key));
        ASSERT_TRUE(row) << e.key;
        EXPECT_EQ(row->value, e.value) << e.key;
        EXPECT_EQ(row->category, QLatin1String(e.category)) << e.key;
    }
    EXPECT_TRUE(isSorted(rows));
}

// Only plain values here, so every row is General. The list {1.5, 2, 3} becomes the text "1.5, 2,
// 3", while the byte array stays bytes.
TEST(PropertiesValueTransformerTest, TopLevelValuesOnlyGiveGeneralRowsSortedWithoutRegardToCase) {
    const QVariantMap properties{
        {QStringLiteral("zeta"), 1},
        {QStringLiteral("Beta"), QVariantList{1.5, 2, 3}},
        {QStringLiteral("alpha"), QStringLiteral("a")},
        {QStringLiteral("Gamma"), QByteArray("\x01\x02", 2)},
    };
    const PropertyEntryList rows = transformed(properties);
    QStringList keys;
    for (const PropertyEntry& row : rows) {
        keys << row.key;
        EXPECT_EQ(row.category, QLatin1String("General"));
    }
    // A plain comparison would put the upper-case names first.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"),
                                 QStringLiteral("Gamma"), QStringLiteral("zeta")}));
    EXPECT_EQ(rowNamed(rows, QStringLiteral("Beta"))->value, QStringLiteral("1.5, 2, 3"));
    EXPECT_EQ(rowNamed(rows, QStringLiteral("Gamma"))->value, QByteArray("\x01\x02", 2));
    // An empty map still gives a typed, empty row list, not a null value.
    EXPECT_TRUE(transformed(QVariantMap()).isEmpty());
}

// Writes fixture files into a fresh temporary folder for each test.
class PropertiesOfFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(fixtures::writeFile(path, bytes));
        return path;
    }
    QTemporaryDir folder;
};

// The simulated camera's JPEG and raw files share the same exposure and camera rows. They differ
// only in depth: 8 bits for the JPEG and 16 for the raw.
TEST_F(PropertiesOfFilesTest, CameraFilesGiveExposureRowsAndTheirCategories) {
    const struct {
        const char* name;
        QByteArray bytes;
        int width, height, depth;
    } cases[] = {
        {"DSC_0001.jpg", fixtures::cameraJpeg(640, 424), 640, 424, 8},
        {"DSC_0002.nef", fixtures::cameraRaw(640, 424), 640, 424, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PropertyEntryList rows = transformed(write(QLatin1String(c.name), c.bytes));
        EXPECT_TRUE(isSorted(rows));
        // Exactly three categories are expected. No maker-note or GPS group appears for these
        // fixtures.
        EXPECT_EQ(categoriesOf(rows),
                  (QStringList{QStringLiteral("EXIF"), QStringLiteral("General"),
                               QStringLiteral("TIFF")}));

        const struct {
            const char* key;
            QVariant value;
            const char* category;
        } expected[] = {
            {"Exposure Time", 1.0 / 125, "EXIF"},
            {"FNumber", 5.6, "EXIF"},
            {"ISO Speed Ratings", 200, "EXIF"},
            {"Focal Length", 50.0, "EXIF"},
            {"Manufacturer", QStringLiteral("NIKON CORPORATION"), "TIFF"},
            {"Model", QStringLiteral("D300"), "TIFF"},
            {"Pixel Width", c.width, "General"},
            {"Pixel Height", c.height, "General"},
            {"Depth", c.depth, "General"},
            {"Color Model", QStringLiteral("RGB"), "General"},
        };
        for (const auto& e : expected) {
            const auto row = rowNamed(rows, QLatin1String(e.key));
            ASSERT_TRUE(row) << e.key;
            EXPECT_EQ(row->category, QLatin1String(e.category)) << e.key;
            // 1/125 = 0.008 is not exact in binary, so doubles are compared with a tolerance. The
            // other values are compared as text, so an int row matches an int or text expectation
            // alike.
            if (e.value.typeId() == QMetaType::Double)
                EXPECT_DOUBLE_EQ(row->value.toDouble(), e.value.toDouble()) << e.key;
            else
                EXPECT_EQ(row->value.toString(), e.value.toString()) << e.key;
        }
    }
}

// A JPEG with no metadata still gives its size rows, from the image itself. No EXIF row such as
// Orientation appears.
TEST_F(PropertiesOfFilesTest, FileWithoutMetadataGivesOnlyGeneralRows) {
    const PropertyEntryList rows =
        transformed(write(QStringLiteral("frame.jpg"), fixtures::plainJpeg(320, 240)));
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(categoriesOf(rows), QStringList{QStringLiteral("General")});
    EXPECT_EQ(rowNamed(rows, QStringLiteral("Pixel Width"))->value.toInt(), 320);
    EXPECT_EQ(rowNamed(rows, QStringLiteral("Pixel Height"))->value.toInt(), 240);
    EXPECT_FALSE(rowNamed(rows, QStringLiteral("Orientation")));
}

TEST_F(PropertiesOfFilesTest, UnreadableFilesGiveNoRowsAndNoCrash) {
    QByteArray truncated = fixtures::cameraJpeg(320, 240);
    // Forty bytes keep the start of the file but end partway through its metadata.
    truncated.truncate(40); // cut inside the EXIF segment
    QByteArray patched = fixtures::cameraJpeg(320, 240);
    // The header is left intact, so the width can still be read below, even with a broken metadata
    // offset.
    patched.replace(patched.indexOf("Exif") + 20, 8, QByteArray(8, '\xff')); // a wild IFD offset
    const QString paths[] = {
        folder.filePath(QStringLiteral("missing.jpg")),
        folder.path(),
        write(QStringLiteral("empty.jpg"), QByteArray()),
        write(QStringLiteral("notes.txt"), QByteArray("not a picture\n")),
    };
    // A missing path, a folder, an empty file and a text file each give an empty row list rather
    // than a null value.
    for (const QString& path : paths)
        EXPECT_TRUE(transformed(path).isEmpty()) << path.toStdString();
    // Damaged files give what can still be read, and never crash.
    transformed(write(QStringLiteral("truncated.jpg"), truncated));
    const PropertyEntryList patchedRows =
        transformed(write(QStringLiteral("patched.jpg"), patched));
    EXPECT_EQ(rowNamed(patchedRows, QStringLiteral("Pixel Width"))->value.toInt(), 320);
}

} // namespace
