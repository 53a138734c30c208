#pragma once
// The preferences window: a "Preferences" toolbar with its one item "General" and a
// control for every user setting, read from and written to the defaults store at once.
// A setting changed elsewhere (the image number after a capture) shows at once.
//
// Main thread only.

#include <QFileDialog>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QBoxLayout;
class QComboBox;

class QLabel;

namespace glimmerbox {

class ApplicationDelegate;
class UserDefaults;

// The item identifiers a toolbar may hold: ["General"] for the "Preferences" toolbar,
// none for any other.
QStringList toolbarAllowedItemIdentifiers(const QString& toolbarIdentifier);

class PreferencesWindow : public QMainWindow {
    Q_OBJECT
public:
    // A window of `parent`. `delegate` and `defaults` must outlive it.
    PreferencesWindow(ApplicationDelegate& delegate, UserDefaults& defaults, QWidget* parent);

    // The save-folder pop-up: item 0 the folder, item 1 a separator, item 2 "Other…".
    QComboBox* destination() const { return m_destination; }
    // The folder chooser while one is open, else null.
    QFileDialog* folderChooser() const { return m_folderChooser; }
    QLabel* exampleName() const { return m_example; }

    // The save-folder pop-up's action: item 2 opens the folder chooser as a
    // window-modal sheet; when it ends item 0 is selected again, and a chosen folder
    // becomes "SaveFolder".
    void changeSaveFolder(int index);
    void resetSaveCount();

    // The whole page in two columns.
    QSize sizeHint() const override;
    // Before the first showing: its size hint, made to fit the available area of its
    // screen, centred there.
    void placeOnScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGeneralPage();
    // Calls `refresh` now and whenever `key` changes.
    void follow(const QString& key, const std::function<void()>& refresh);
    void refreshDestination();
    void refreshExample();
    void chooseBackgroundColor();

    ApplicationDelegate& m_delegate;
    UserDefaults& m_defaults;
    QBoxLayout* m_columns = nullptr; // the page's two columns, side by side or stacked
    int m_twoColumnWidth = 0;        // the page's least width with its columns side by side
    QComboBox* m_destination = nullptr;
    QLabel* m_example = nullptr;
    QPointer<QFileDialog> m_folderChooser;
    QHash<QString, QList<std::function<void()>>> m_refreshers;
};

} // namespace glimmerbox
