#pragma once
// Loading of the export plug-ins, the "Plug-Ins" menu they fill, and the hand-over of
// each saved capture to them.
//
// Main thread only. Plug-ins are loaded once and never unloaded: their objects live
// until the program ends.

#include <QList>
#include <QString>

class QMenu;
class QMenuBar;

namespace glimmerbox {

class ExportPlugIn;

// The extension of a plug-in library's file name (case-sensitive).
inline constexpr char kExportPlugInExtension[] = "GlimmerboxExport";
// The position of the "Plug-Ins" menu in the menu bar.
inline constexpr int kPlugInsMenuIndex = 5;

// The system-wide plug-in folder, "<prefix>/lib/glimmerbox/PlugIns" of the installed
// program; the environment variable GLIMMERBOX_PLUGINS_DIR names another one.
QString exportPlugInsDirectory();

// Whether nobody but the user and root can change the library at `path` or what the
// path leads to: resolving it one component at a time, every folder it passes through
// (also those that the text of each symbolic link leads through), every link and the
// file at the end are owned by the user or root and writable by neither group nor
// others. A root-owned folder with the sticky bit (as /tmp) may be passed through, but
// neither the folder the entry lies in nor the library's own folder may be one.
// `reason` says what is wrong otherwise.
bool isProtectedPlugInFile(const QString& path, QString* reason);

// Loads every entry of `folder` whose name ends in ".GlimmerboxExport", in name order,
// and returns the root objects that answer ExportPlugIn. A missing folder, a library
// that cannot be loaded or does not answer the interface is passed over; a library
// that others can change (isProtectedPlugInFile) is refused with one log line. A
// library is loaded by its path without links, the file that was checked.
QList<ExportPlugIn*> loadExportPlugIns(const QString& folder);

// Asks each plug-in, in order, for its menu item. When at least one answers, a menu
// "Plug-Ins" holding the items is inserted into `menuBar` at index 5 (at the end when
// the bar has fewer entries) and returned; otherwise the bar is left as it is and
// null is returned. The menu belongs to the bar.
QMenu* insertPlugInsMenu(QMenuBar& menuBar, const QList<ExportPlugIn*>& plugIns);

// Hands the file URL of the capture saved at `path` to each plug-in, in order, when a
// file is there; nothing happens when none is (the write failed).
void exportImageToPlugIns(const QList<ExportPlugIn*>& plugIns, const QString& path);

} // namespace glimmerbox
