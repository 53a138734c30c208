// An export plug-in for the tests: records the URL of every capture it is handed in
// its property "exportedURLs" and answers "menuItem" with an action titled
// SAMPLE_MENU_TITLE, or with none when that is empty. Built with
// SAMPLE_WITHOUT_INTERFACE it is a Qt plug-in that does not answer ExportPlugIn.

#include "ExportPlugIn.h"

#include <QAction>
#include <QObject>
#include <QStringList>
#include <QUrl>

#ifdef SAMPLE_WITHOUT_INTERFACE

class SampleOtherPlugIn : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.glimmerbox.tests.SomethingElse/1")
};

#else

class SampleExportPlugIn : public QObject, public glimmerbox::ExportPlugIn {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID GlimmerboxExportPlugIn_iid)
    Q_INTERFACES(glimmerbox::ExportPlugIn)
    Q_PROPERTY(QStringList exportedURLs MEMBER m_exportedURLs)
    Q_PROPERTY(int menuItemRequests MEMBER m_menuItemRequests)

public:
    QAction* menuItem() override {
        ++m_menuItemRequests;
        const QString title = QStringLiteral(SAMPLE_MENU_TITLE);
        if (title.isEmpty())
            return nullptr;
        if (m_action == nullptr)
            m_action = new QAction(title, this);
        return m_action;
    }

    void exportImageAtURL(const QUrl& url) override { m_exportedURLs.append(url.toString()); }

private:
    QAction* m_action = nullptr;
    QStringList m_exportedURLs;
    int m_menuItemRequests = 0;
};

#endif

#include "SampleExportPlugIn.moc"
