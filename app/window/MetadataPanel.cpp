/*
 * Shows the metadata of one image file in a tool window: a header with its icon, name and
 * description, a row of category buttons, and a two-column table of the rows in the chosen
 * category. setFilePath reads the rows on a pool thread, and a serial number drops the results of
 * a path replaced in the meantime. All rows of the file are kept, and fillTable filters them by
 * the delegate's properties filter at each redraw. The delegate holds the chosen category; the
 * buttons and the table follow it through setPropertiesFilter and propertiesFilterChanged.
 */
#include "MetadataPanel.h"

#include "ApplicationDelegate.h"
#include "CloseShortcuts.h"
#include "FileInfoValueTransformer.h"
#include "ImageProperties.h"
#include "PathImageValueTransformer.h"
#include "PathTitleValueTransformer.h"
#include "PropertiesValueTransformer.h"

#include <QButtonGroup>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace glimmerbox {

namespace {

// The two results of one background read, carried back to the main thread together through a
// single future.
struct FileRows {
    PropertyEntryList rows;
    QString info;
};

// The text of a row's value: bytes by their count and first bytes, a nested group as
// its entries.
QString valueText(const QVariant& value) {
    // Example: 20 bytes give "20 bytes: " followed by the first 16 bytes as space-separated hex
    // pairs and " …", while exactly 16 bytes get no ellipsis. Maps recurse, so nested groups read
    // "key: value" joined by commas in the map's key order.
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("%1 bytes: %2%3")
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.left(16).toHex(' ')),
                 bytes.size() > 16 ? QStringLiteral(" …") : QString());
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << QStringLiteral("%1: %2").arg(it.key(), valueText(it.value()));
        return parts.join(QStringLiteral(", "));
    }
    default:
        return value.toString();
    }
}

// Reads the metadata rows and the description of the file at `path` (its header and
// metadata, never its pixels). Pool thread.
FileRows readFileRows(const QString& path) {
    // Only plain values are returned, so the watcher can hand them to the main thread.
    return {PropertiesValueTransformer::entries(imageProperties(path)),
            FileInfoValueTransformer::fileInfo(path)};
}

} // namespace

// The list's order is the button id: button i stands for categories()[i], and changeCategory and
// the filter-change handler convert between name and id through this index.
const QStringList& MetadataPanel::categories() {
    static const QStringList names = {QLatin1String(kCategoryGeneral),
                                      QLatin1String(kCategoryNikon), QLatin1String(kCategoryEXIF),
                                      QLatin1String(kCategoryTIFF), QLatin1String(kCategoryGPS)};
    return names;
}

MetadataPanel::MetadataPanel(ApplicationDelegate& delegate, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_delegate(delegate) {
    setWindowTitle(tr("Inspector"));
    resize(420, 520);
    addCloseShortcuts(this);
    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setFixedSize(16, 16);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    header->addWidget(m_icon);
    header->addWidget(m_title, 1);
    layout->addLayout(header);
    m_info = new QLabel(this);
    m_info->setWordWrap(true);
    m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_info);

    auto* segmentsLayout = new QHBoxLayout;
    segmentsLayout->setSpacing(0);
    segmentsLayout->addStretch();
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    for (int i = 0; i < categories().size(); ++i) {
        auto* button = new QToolButton(this);
        // The Latin-1 category name is the translation source, while the filter is still compared
        // against the untranslated name.
        button->setText(tr(categories()[i].toLatin1().constData()));
        button->setCheckable(true);
        // Only the button matching the current filter starts checked; a filter naming no category
        // leaves all of them unchecked.
        button->setChecked(categories()[i] == m_delegate.propertiesFilter());
        button->setAutoRaise(false);
        m_segments->addButton(button, i);
        segmentsLayout->addWidget(button);
    }
    segmentsLayout->addStretch();
    layout->addLayout(segmentsLayout);
    connect(m_segments, &QButtonGroup::idClicked, this, &MetadataPanel::changeCategory);

    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    layout->addWidget(m_table, 1);

    // Runs for every filter change, from these buttons or from elsewhere. An unknown filter gives
    // index -1, which matches no button id, so the check marks stay as they were but the table is
    // still redrawn (empty).
    connect(&m_delegate, &ApplicationDelegate::propertiesFilterChanged, this, [this] {
        if (QAbstractButton* button = m_segments->button(
                static_cast<int>(categories().indexOf(m_delegate.propertiesFilter()))))
            button->setChecked(true);
        fillTable();
    });
    // Starts in the empty state, so the header reads "No picture" before any file is shown.
    setFilePath(QString());
}

void MetadataPanel::changeCategory(int segment) {
    // Out-of-range ids are ignored. The panel does not redraw here; it waits for
    // propertiesFilterChanged from the delegate.
    if (segment < 0 || segment >= categories().size())
        return;
    m_delegate.setPropertiesFilter(categories()[segment]);
}

void MetadataPanel::setFilePath(const QString& path) {
    m_path = path;
    // Each call takes a new serial that its watcher's closure keeps. Example: path A gets serial 1
    // and path B serial 2; if A's read ends last, 1 != 2, so its rows are dropped. A later empty
    // path discards pending reads the same way.
    const quint64 serial = ++m_serial;
    m_rows.clear();
    if (path.isEmpty()) {
        m_loading = false;
        m_icon->clear();
        m_title->setText(tr("No picture"));
        m_info->clear();
        fillTable();
        emit rowsChanged();
        return;
    }
    m_title->setText(PathTitleValueTransformer::displayName(path));
    m_icon->setPixmap(PathImageValueTransformer::iconForPath(path));
    m_loading = true;
    auto* watcher = new QFutureWatcher<FileRows>(this);
    connect(watcher, &QFutureWatcher<FileRows>::finished, this, [this, watcher, serial] {
        // Every finished watcher is deleted, whether current or stale, so superseded reads leave
        // none behind.
        watcher->deleteLater();
        if (serial != m_serial)
            return;
        // Only the read matching the latest serial clears m_loading and replaces the rows and the
        // description.
        const FileRows result = watcher->result();
        m_loading = false;
        m_rows = result.rows;
        m_info->setText(result.info);
        fillTable();
        emit rowsChanged();
    });
    // The finished connection exists before setFuture, so even a read that completes at once
    // reaches the lambda.
    watcher->setFuture(QtConcurrent::run(readFileRows, path));
}

// Matches the category string exactly and keeps the read order. Rows of other categories stay in
// m_rows, so changing the filter needs no rereading.
PropertyEntryList MetadataPanel::shownRows() const {
    PropertyEntryList shown;
    const QString category = m_delegate.propertiesFilter();
    for (const PropertyEntry& row : m_rows)
        if (row.category == category)
            shown.append(row);
    return shown;
}

// Reads the label back, so it holds whatever the last accepted read or the empty state put there.
QString MetadataPanel::fileInfo() const {
    return m_info->text();
}

void MetadataPanel::fillTable() {
    const PropertyEntryList rows = shownRows();
    // setRowCount drops surplus rows and setItem replaces existing items, so each call rebuilds
    // the whole table from shownRows. Only the property column is sized to its contents; the value
    // column stretches.
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        m_table->setItem(i, 0, new QTableWidgetItem(rows[i].key));
        m_table->setItem(i, 1, new QTableWidgetItem(valueText(rows[i].value)));
    }
    m_table->resizeColumnToContents(0);
}

} // namespace glimmerbox
