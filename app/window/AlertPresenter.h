#pragma once
// The failure alerts: critical message boxes with an OK button, placed by AlertPlacement
// in front of the main window. They block nothing: a sheet's Stop, the main menu and
// the Quit and Capture shortcuts stay usable while one is up, for a photographer who
// sees pictures going astray must be able to stop at once. Failures of one kind share
// one alert: while it is
// up, each repeat only raises the count it shows, so a fault that recurs every shot of
// a series gives one alert of a fixed size. Once the photographer has closed it while a
// sheet runs, the repeats wait for that sheet to end and then come as one alert with
// their count: an alert coming back every shot would keep the sheet's Stop out of reach.
//
// Main thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QDialog;
class QMessageBox;
class QWidget;

namespace glimmerbox {

class AlertPresenter : public QObject {
    Q_OBJECT
public:
    // The line that counts `further` failures after the first (1 or more).
    using FurtherText = std::function<QString(int further)>;

    explicit AlertPresenter(QObject* parent = nullptr);

    // The main window's actions whose shortcuts also work while an alert has the
    // keyboard (Quit, Capture). Not owned.
    void setShortcuts(const QList<QAction*>& actions);

    // Shows the alert of `kind` on `window` (its window title `title`, its text `text`,
    // its informative text `informative`), or counts one more failure into the alert of
    // that kind that is up or waiting. Returns that alert; it is not yet shown while it
    // waits for a sheet to end. `further` words the count (null: a plain "happened again"
    // line). The alert deletes itself when closed.
    QMessageBox* present(QWidget* window, const QString& kind, const QString& title,
                         const QString& text, const QString& informative,
                         const FurtherText& further = {});

    // Sets the texts of an alert made here or elsewhere, keeps it wide enough for its
    // title in a window manager's title bar, and places it again.
    static void setTexts(QMessageBox* alert, const QString& title, const QString& text,
                         const QString& informative);
    // The alert now says something else (reworded with setTexts()): later failures of
    // the kind it was shown for get an alert of their own.
    static void forgetKind(QMessageBox* alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QMessageBox> alert;
        // The sheet that was up when the alert was shown, while it stays up.
        QPointer<QDialog> sheet;
        QString title, text, informative;
        FurtherText further;
        int count = 0; // failures after the first one the alert shows
        bool waiting = false;
    };

    void update(Entry& entry);
    void open(Entry& entry);

    QHash<QString, Entry> m_entries;
    QList<QPointer<QAction>> m_shortcuts;
};

} // namespace glimmerbox
