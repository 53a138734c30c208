#pragma once
// The histogram view: the tonal distribution of the picture being viewed as
// one of six displays (luminance, RGB sum, red, green, blue, or the three
// colour channels overlaid), over a translucent background with a quarter
// grid. The action badge in its top-left corner opens its menu of modes.
//
// It is fed a file (setImageWithURL) or an image through its "image" binding.
// Each request is measured on a short-lived pool thread; the counts come back
// to the main thread, where they replace the shown ones unless a newer request
// has already been shown.
//
// Main thread: the view, its counts, mode, bindings and menu.

#include "Bindings.h"
#include "HistogramComputation.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace glimmerbox {

class HistogramView : public QWidget {
    Q_OBJECT
    // The display mode 1 to 6 (HistogramMode); 6 at creation. The setter only
    // stores the value: it neither redraws nor moves the menu's check mark.
    Q_PROPERTY(uint mode READ mode WRITE setMode)

public:
    explicit HistogramView(QWidget* parent = nullptr);
    ~HistogramView() override;

    uint mode() const { return m_mode; }
    void setMode(uint mode) { m_mode = mode; }

    const HistogramCounts& counts() const { return m_counts; }
    const BindingTable& bindingInfo() const { return m_bindings; }
    // The menu of the six modes; each item's data is its mode number.
    QMenu* menu() const { return m_menu; }

    // Measures the file at `url` on a pool thread and returns at once. Does
    // nothing (the shown histogram stays) unless `url` is a local file URL of
    // an existing file. A file that cannot be decoded leaves the counts as
    // they are.
    void setImageWithURL(const QUrl& url);

    // The "image" binding: on every change of `keyPath` of `object` the view
    // measures the object's "image" property (or, when it has none, the bound
    // property), no initial measurement. Any other binding name: false.
    bool bind(const QString& binding, QObject* object, const QString& keyPath,
              const std::optional<QVariantMap>& options = std::nullopt);
    void unbind(const QString& binding);

    // The action of the mode items: `sender`'s mode becomes the shown one and
    // carries the check mark; choosing the shown mode changes nothing.
    void switchMode(QAction* sender);

signals:
    // New counts were taken over (and the view will redraw).
    void countsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void imageChanged();
    void measure(std::function<std::optional<HistogramCounts>()> work);
    void takeCounts(quint64 request, const HistogramCounts& counts);

    HistogramCounts m_counts;
    uint m_mode;
    BindingTable m_bindings;
    QMenu* m_menu = nullptr;
    QImage m_badge;
    QImage m_badgeShadow;
    // Requests are numbered; results of requests older than the shown one
    // arrive too late and are dropped.
    quint64 m_lastRequest = 0;
    quint64 m_shownRequest = 0;
};

} // namespace glimmerbox
