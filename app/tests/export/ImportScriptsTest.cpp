/*
 * Checks that apertureImportScript and iPhotoImportScript build exact AppleScript import text from
 * a path, a project or album name and a create flag. Whole scripts are compared line by line, then
 * the path, name and flag lines are checked across inputs. These include quotes, backslashes, an
 * embedded command and percent placeholders, each of which must stay inside one escaped string
 * literal.
 */
#include "ImportScripts.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace glimmerbox;

namespace {

QString joined(const QStringList& lines) {
    // The scripts are expected to end with a tab after the last line and no final newline, so
    // splitting on '\n' gives 18 lines for iPhoto and 29 for Aperture.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\t');
}

TEST(ImportScriptsTest, ApertureScriptIsTheImportProtocolText) {
    const QString expected = joined({
        "\t\ttell application \"Aperture\"",
        "\t\t\tset import_path to \"/tmp/x/DSC_0001.nef\"",
        "\t\t\tset import_method to \"Copy\"",
        "\t\t\tset project_name to \"Glimmerbox\"",
        "\t\t\tset do_create to true",
        "\t\t\tset do_import to false",
        "\t\t\ttell library 1",
        "\t\t\t\tif exists project project_name then",
        "\t\t\t\t\tset project_object to project project_name",
        "\t\t\t\t\tset do_import to true",
        "\t\t\t\telse if do_create then",
        "\t\t\t\t\tset project_object to make new project with properties {name:project_name}",
        "\t\t\t\t\tset do_import to true",
        "\t\t\t\tend if",
        "\t\t\t\tif do_import then",
        "\t\t\t\t\tif import_method is \"Copy\" then",
        "\t\t\t\t\t\tset image_object to import import_path by copying into project_object",
        "\t\t\t\t\t\treveal image_object",
        "\t\t\t\t\telse if import_method is \"Move\" then",
        "\t\t\t\t\t\tset image_object to import import_path by moving into project_object",
        "\t\t\t\t\t\treveal image_object",
        "\t\t\t\t\telse if import_method is \"Reference\" then",
        "\t\t\t\t\t\tset image_object to import import_path by referencing into "
        "project_object",
        "\t\t\t\t\t\treveal image_object",
        "\t\t\t\t\tend if",
        "\t\t\t\tend if",
        "\t\t\tend tell",
        "\t\tend tell",
        "\t\treturn do_import",
    });
    // The create flag true appears as "set do_create to true" and the import method is fixed at
    // "Copy".
    EXPECT_EQ(apertureImportScript(QStringLiteral("/tmp/x/DSC_0001.nef"),
                                   QStringLiteral("Glimmerbox"), true),
              expected);
}

TEST(ImportScriptsTest, IPhotoScriptIsTheImportProtocolText) {
    const QString expected = joined({
        "\t\tset import_path to \"/tmp/x/DSC_0002.jpg\"",
        "\t\tset album_name to \"Holiday 2026\"",
        "\t\tset do_create to false",
        "\t\ttell application \"iPhoto\"",
        "\t\t\tset do_import to false",
        "\t\t\tif exists album album_name then",
        "\t\t\t\tset album_object to album album_name",
        "\t\t\t\tset do_import to true",
        "\t\t\telse if do_create then",
        "\t\t\t\tnew album name album_name",
        "\t\t\t\tset album_object to album album_name",
        "\t\t\t\tset do_import to true",
        "\t\t\tend if",
        "\t\t\tif do_import then",
        "\t\t\t\timport from import_path to album_object with force copy",
        "\t\t\tend if",
        "\t\tend tell",
        "\t\treturn do_import",
    });
    // Here the path and album name come before the tell block, and false becomes "set do_create to
    // false".
    EXPECT_EQ(iPhotoImportScript(QStringLiteral("/tmp/x/DSC_0002.jpg"),
                                 QStringLiteral("Holiday 2026"), false),
              expected);
}

// A name or path must stay one string literal of the script, whatever it holds.
TEST(ImportScriptsTest, PathAndNameAreEscapedAsStringLiterals) {
    struct Case {
        const char* name;
        QString path;
        QString project;
        bool create;
        QString pathLine;    // line 2 of the iPhoto script
        QString projectLine; // line 3
        QString createLine;  // line 4
    };
    const Case cases[] = {
        {"plain", "/p/a.jpg", "Glimmerbox", true, "\t\tset import_path to \"/p/a.jpg\"",
         "\t\tset album_name to \"Glimmerbox\"", "\t\tset do_create to true"},
        {"double quotes", "/p/\"q\".jpg", "Say \"cheese\"", false,
         "\t\tset import_path to \"/p/\\\"q\\\".jpg\"",
         "\t\tset album_name to \"Say \\\"cheese\\\"\"", "\t\tset do_create to false"},
        {"backslashes", "/p/back\\slash.jpg", "ends with \\", true,
         "\t\tset import_path to \"/p/back\\\\slash.jpg\"",
         "\t\tset album_name to \"ends with \\\\\"", "\t\tset do_create to true"},
        {"injected script", "/p/a.jpg", "x\" & (do shell script \"rm -rf ~\") & \"", true,
         "\t\tset import_path to \"/p/a.jpg\"",
         "\t\tset album_name to \"x\\\" & (do shell script \\\"rm -rf ~\\\") & \\\"\"",
         "\t\tset do_create to true"},
        {"placeholders", "/p/%2 %3.jpg", "%1", false, "\t\tset import_path to \"/p/%2 %3.jpg\"",
         "\t\tset album_name to \"%1\"", "\t\tset do_create to false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Split on newlines, the iPhoto script's first three lines are the path, album name and
        // create flag.
        const QStringList lines =
            iPhotoImportScript(c.path, c.project, c.create).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 18);
        EXPECT_EQ(lines[0], c.pathLine);
        EXPECT_EQ(lines[1], c.projectLine);
        EXPECT_EQ(lines[2], c.createLine);

        const QStringList aperture =
            apertureImportScript(c.path, c.project, c.create).split(QLatin1Char('\n'));
        ASSERT_EQ(aperture.size(), 29);
        // Aperture nests these lines one tab deeper and calls the name project_name. For example,
        // "\t\tset import_path to \"/p/a.jpg\"" becomes "\t\t\tset import_path to \"/p/a.jpg\"" at
        // index 1, with the name at index 3 and the flag at index 4.
        EXPECT_EQ(aperture[1], QString(c.pathLine).replace("\t\t", "\t\t\t"));
        EXPECT_EQ(aperture[3],
                  QString(c.projectLine).replace("\t\tset album_name", "\t\t\tset project_name"));
        EXPECT_EQ(aperture[4], QLatin1Char('\t') + c.createLine);
    }
}

} // namespace
