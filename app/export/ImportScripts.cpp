/*
 * Builds the Aperture and iPhoto import scripts from tables of indented lines. scriptText joins a
 * table's lines, then fills in the path, the name and the creation flag with one call to
 * QString::arg. The path and name are escaped first, because both stand between double quotes in
 * the script. The flag goes in bare, as the word true or false.
 */
#include "ImportScripts.h"

#include <initializer_list>

namespace glimmerbox {

namespace {

// One script line: its tab depth and its text, which scriptText puts after that many tab
// characters.
struct ScriptLine {
    int tabs;
    const char* text;
};

// "%1", "%2" and "%3" take the path, the project or album name, and "true" or
// "false". They are filled in one pass, so a "%" in a name is left as it stands.
const std::initializer_list<ScriptLine> kApertureScript = {
    {2, R"(tell application "Aperture")"},
    {3, R"(set import_path to "%1")"},
    {3, R"(set import_method to "Copy")"},
    {3, R"(set project_name to "%2")"},
    {3, R"(set do_create to %3)"},
    {3, R"(set do_import to false)"},
    {3, R"(tell library 1)"},
    {4, R"(if exists project project_name then)"},
    {5, R"(set project_object to project project_name)"},
    {5, R"(set do_import to true)"},
    {4, R"(else if do_create then)"},
    {5, R"(set project_object to make new project with properties {name:project_name})"},
    {5, R"(set do_import to true)"},
    {4, R"(end if)"},
    {4, R"(if do_import then)"},
    {5, R"(if import_method is "Copy" then)"},
    {6, R"(set image_object to import import_path by copying into project_object)"},
    {6, R"(reveal image_object)"},
    {5, R"(else if import_method is "Move" then)"},
    {6, R"(set image_object to import import_path by moving into project_object)"},
    {6, R"(reveal image_object)"},
    {5, R"(else if import_method is "Reference" then)"},
    {6, R"(set image_object to import import_path by referencing into project_object)"},
    {6, R"(reveal image_object)"},
    {5, R"(end if)"},
    {4, R"(end if)"},
    {3, R"(end tell)"},
    {2, R"(end tell)"},
    {2, R"(return do_import)"},
};

const std::initializer_list<ScriptLine> kIPhotoScript = {
    {2, R"(set import_path to "%1")"},
    {2, R"(set album_name to "%2")"},
    {2, R"(set do_create to %3)"},
    {2, R"(tell application "iPhoto")"},
    {3, R"(set do_import to false)"},
    {3, R"(if exists album album_name then)"},
    {4, R"(set album_object to album album_name)"},
    {4, R"(set do_import to true)"},
    {3, R"(else if do_create then)"},
    {4, R"(new album name album_name)"},
    {4, R"(set album_object to album album_name)"},
    {4, R"(set do_import to true)"},
    {3, R"(end if)"},
    {3, R"(if do_import then)"},
    {4, R"(import from import_path to album_object with force copy)"},
    {3, R"(end if)"},
    {2, R"(end tell)"},
    {2, R"(return do_import)"},
};

QString scriptText(std::initializer_list<ScriptLine> lines, const QString& path,
                   const QString& name, bool create) {
    QString text;
    for (const ScriptLine& line : lines) {
        // A line feed goes before every line but the first, so for the lines {2, "a"} and {3, "b"}
        // the finished text is "\t\ta\n\t\t\tb\t".
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString(line.tabs, QLatin1Char('\t')) + QLatin1String(line.text);
    }
    // The last line gets no line feed from the loop, so this tab is what ends the text.
    text += QLatin1Char('\t');
    // Escaping comes before the fill, so an album named My "best" goes in as My \"best\" and
    // cannot close the script's string early.
    return text.arg(scriptStringContent(path), scriptStringContent(name),
                    create ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

// Copies the text one character at a time and puts a backslash before each backslash or double
// quote; an empty text gives an empty result.
QString scriptStringContent(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString apertureImportScript(const QString& path, const QString& project, bool create) {
    return scriptText(kApertureScript, path, project, create);
}

QString iPhotoImportScript(const QString& path, const QString& album, bool create) {
    return scriptText(kIPhotoScript, path, album, create);
}

} // namespace glimmerbox
