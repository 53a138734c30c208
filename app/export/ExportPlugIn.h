#pragma once
// The interface of an export plug-in: a Qt plug-in library in the plug-in folder whose
// root object answers this interface. The application asks it once for a menu item
// and hands it the file URL of every capture it saves. All calls are made on the main
// thread.
//
// A plug-in is built with
//     class MyExport : public QObject, public glimmerbox::ExportPlugIn {
//         Q_OBJECT
//         Q_PLUGIN_METADATA(IID GlimmerboxExportPlugIn_iid)
//         Q_INTERFACES(glimmerbox::ExportPlugIn)
//         ...
//     };
// and installed as "<name>.GlimmerboxExport".

#include <QtPlugin>

class QAction;
class QUrl;

namespace glimmerbox {

class ExportPlugIn {
public:
    virtual ~ExportPlugIn() = default;

    // An item for the "Plug-Ins" menu, or null for none. Asked once, when the main
    // window is built. The plug-in keeps the action; the menu only shows it.
    virtual QAction* menuItem() = 0;

    // A capture was saved at `url` (a file URL; for a RAW+JPEG pair the RAW file). The
    // file may lie in the application's temporary folder, from where it is moved or
    // removed later: a plug-in that needs it afterwards copies it now. Holds up the
    // interface and the saving of the next capture while it runs.
    virtual void exportImageAtURL(const QUrl& url) = 0;

protected:
    ExportPlugIn() = default;
    ExportPlugIn(const ExportPlugIn&) = default;
    ExportPlugIn& operator=(const ExportPlugIn&) = default;
};

} // namespace glimmerbox

#define GlimmerboxExportPlugIn_iid "org.glimmerbox.ExportPlugIn/1"
Q_DECLARE_INTERFACE(glimmerbox::ExportPlugIn, GlimmerboxExportPlugIn_iid)
