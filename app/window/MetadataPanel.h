#pragma once
// The inspector panel: the shown file's name and one-line description, and its
// metadata rows in a table, one category at a time, chosen with a five-segment control
// ("General", "Nikon", "EXIF", "TIFF", "GPS") through the delegate's propertiesFilter.
//
// Main thread only; the rows are read off the main thread, the newest file winning.

#include "PropertyEntry.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QTableWidget;

namespace glimmerbox {

class ApplicationDelegate;

class MetadataPanel : public QWidget {
    Q_OBJECT
public:
    // A tool window of `parent`. `delegate` must outlive the panel.
    MetadataPanel(ApplicationDelegate& delegate, QWidget* parent);

    // The category names of the segments 0 to 4.
    static const QStringList& categories();

    // Reads the rows of the file at `path` (none for an empty path).
    void setFilePath(const QString& path);
    // Segment 0 to 4 chooses that category; any other segment changes nothing.
    void changeCategory(int segment);

    // The rows of the shown file in the chosen category, as the table shows them.
    PropertyEntryList shownRows() const;
    QString fileInfo() const;
    // True while the rows of the newest file are being read.
    bool isLoading() const { return m_loading; }

signals:
    // The rows of the newest file are in the table.
    void rowsChanged();

private:
    void fillTable();

    ApplicationDelegate& m_delegate;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_info = nullptr;
    QButtonGroup* m_segments = nullptr;
    QTableWidget* m_table = nullptr;
    QString m_path;
    PropertyEntryList m_rows;
    quint64 m_serial = 0;
    bool m_loading = false;
};

} // namespace glimmerbox
