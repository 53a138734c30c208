/*
 * Builds the preferences window's one scrolling page of setting controls and keeps each control
 * and the defaults store in step in both directions. Each control comes from a small factory that
 * writes the user's edits to UserDefaults and registers a refresher through follow. The
 * UserDefaults::valueChanged connection then runs every refresher filed under the changed key.
 * Refreshers block the control's signals while they load it, so a reload is never written back.
 * The event filter on the scroll area's viewport sets the page's two columns side by side or
 * stacked, and placeOnScreen sizes the two-column page to its screen before showing.
 */
#include "PreferencesWindow.h"

#include "ApplicationDefaults.h"
#include "ApplicationDelegate.h"
#include "CloseShortcuts.h"
#include "FileNaming.h"
#include "ModuleLoader.h"
#include "NikonControl.h"
#include "UserDefaults.h"
#include "WindowGeometry.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QToolBar>
#include <QVBoxLayout>

namespace glimmerbox {

namespace {

constexpr char kPreferencesToolbar[] = "Preferences";
constexpr char kGeneralItem[] = "General";
// Index of "Other…" in the save-folder pop-up, after the folder at 0 and the separator at 1 that
// refreshDestination inserts; the two must change together.
constexpr int kOtherFolderItem = 2;
// What window managers draw around a window: a title bar and thin borders.
constexpr QMargins kPreferencesFrame(4, 32, 4, 4);

// The naming patterns in the order the pop-up lists them.
constexpr int kSaveFormats[] = {42, 41, 40, 32, 31, 30};

// Turns a key constant into the QString under which UserDefaults stores the setting and
// m_refreshers files its refreshers.
QString key(const char* name) {
    return QLatin1String(name);
}

// The extensions of the files a shot gives at the camera's image quality `quality`, as
// the camera names it ("JPEG Fine", "RAW+JPEG Basic", "TIFF (RGB)", or libgphoto2's
// "NEF (Raw)" and "NEF+Fine"): the RAW file's first. None when the text tells neither.
QStringList extensionsForQuality(const QString& quality) {
    QStringList extensions;
    // "RAW" or "NEF" anywhere marks a raw file, which always comes first: "NEF (Raw)" gives
    // ["nef"].
    const bool raw = quality.contains(QLatin1String("RAW"), Qt::CaseInsensitive) ||
                     quality.contains(QLatin1String("NEF"), Qt::CaseInsensitive);
    if (raw)
        extensions << QStringLiteral("nef");
    // TIFF wins over JPEG, and a raw quality with '+' but no "JPEG" still gets a JPEG. For
    // example, "RAW+JPEG Basic" and "NEF+Fine" both give ["nef", "jpg"], "TIFF (RGB)" gives
    // ["tiff"], "JPEG Fine" gives ["jpg"], and text with none of these words gives [].
    if (quality.contains(QLatin1String("TIFF"), Qt::CaseInsensitive))
        extensions << QStringLiteral("tiff");
    else if (quality.contains(QLatin1String("JPEG"), Qt::CaseInsensitive) ||
             (raw && quality.contains(QLatin1Char('+'))))
        extensions << QStringLiteral("jpg");
    return extensions;
}

} // namespace

// The constructor names its toolbar kPreferencesToolbar, so this list decides its single "General"
// item.
QStringList toolbarAllowedItemIdentifiers(const QString& toolbarIdentifier) {
    if (toolbarIdentifier == QLatin1String(kPreferencesToolbar))
        return {QLatin1String(kGeneralItem)};
    return {};
}

PreferencesWindow::PreferencesWindow(ApplicationDelegate& delegate, UserDefaults& defaults,
                                     QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_delegate(delegate), m_defaults(defaults) {
    setWindowTitle(tr("Preferences"));

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QLatin1String(kPreferencesToolbar));
    // The toolbar is fixed: it cannot be moved, floated, or hidden through its toggle action or a
    // context menu.
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // One checkable action per identifier, checked from the start; with the single "General" page
    // it simply marks the page shown.
    for (const QString& identifier : toolbarAllowedItemIdentifiers(toolbar->objectName())) {
        QAction* item = toolbar->addAction(
            QIcon::fromTheme(QStringLiteral("preferences-system"),
                             style()->standardIcon(QStyle::SP_FileDialogDetailedView)),
            tr(identifier.toLatin1().constData()));
        item->setObjectName(identifier);
        item->setCheckable(true);
        item->setChecked(true);
    }
    addToolBar(Qt::TopToolBarArea, toolbar);
    // The page scrolls and its two columns stack where the screen is too small for them
    // (800 x 600, or scale 2 on 1600 x 1000): the window never needs more than the screen.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("page"));
    scroller->setFrameShape(QFrame::NoFrame);
    // A resizable widget with no horizontal scroll bar means a narrow viewport is handled by
    // stacking the columns (eventFilter), not by scrolling sideways.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(buildGeneralPage());
    // Resizes of the viewport, not of the window, drive the column switch in eventFilter.
    scroller->viewport()->installEventFilter(this);
    setCentralWidget(scroller);

    // Every setting is written as it changes, so closing loses nothing.
    addCloseShortcuts(this);

    // QHash::value yields an empty list for a key that has no refreshers, so changes to unrelated
    // settings do nothing here.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& changed) {
        for (const auto& refresh : m_refreshers.value(changed))
            refresh();
    });
}

QSize PreferencesWindow::sizeHint() const {
    // The whole page in two columns, toolbar above; QScrollArea would offer far less.
    const auto* scroller = qobject_cast<QScrollArea*>(centralWidget());
    // Before a central scroll area with a page exists, the plain QMainWindow hint is used.
    if (!scroller || !scroller->widget())
        return QMainWindow::sizeHint();
    const QSize page = scroller->widget()->sizeHint();
    int toolbars = 0;
    for (const QToolBar* toolbar : findChildren<QToolBar*>())
        toolbars += toolbar->sizeHint().height();
    // Room is added for the vertical scroll bar, so the page fits beside it without forcing a
    // stack.
    return QSize(page.width() + scroller->verticalScrollBar()->sizeHint().width(),
                 page.height() + toolbars);
}

void PreferencesWindow::placeOnScreen() {
    // The parent's screen is preferred, then the primary screen; with neither, the window is left
    // where it is.
    const QScreen* screen = parentWidget() && parentWidget()->screen()
                                ? parentWidget()->screen()
                                : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The columns are set side by side first, so sizeHint measures the two-column page even if an
    // earlier resize had stacked them.
    m_columns->setDirection(QBoxLayout::LeftToRight);
    const QRect place =
        fitWindowGeometry(placeless(sizeHint()), screen->availableGeometry(), kPreferencesFrame);
    resize(place.size());
    move(place.topLeft());
}

// Two columns where they fit side by side in the page's width, else one above the other.
bool PreferencesWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto* scroller = qobject_cast<QScrollArea*>(centralWidget());
    if (scroller && watched == scroller->viewport() && event->type() == QEvent::Resize) {
        QWidget* page = scroller->widget();
        // The two-column width can only be measured while the columns are side by side; when they
        // are stacked, the last measured value is kept. For example, at 700 the page stacks once
        // the viewport drops to 650 and goes back to two columns at 700.
        if (m_columns->direction() == QBoxLayout::LeftToRight)
            m_twoColumnWidth = page->minimumSizeHint().width();
        const auto direction = scroller->viewport()->width() >= m_twoColumnWidth
                                   ? QBoxLayout::LeftToRight
                                   : QBoxLayout::TopToBottom;
        // Changing the direction relays out the page, so it is done only on a real change.
        if (direction != m_columns->direction())
            m_columns->setDirection(direction);
    }
    // The event is passed on and never consumed.
    return QMainWindow::eventFilter(watched, event);
}

void PreferencesWindow::follow(const QString& name, const std::function<void()>& refresh) {
    // A key may have several refreshers; all run in the order they were registered.
    m_refreshers[name].append(refresh);
    // The first call loads the control with the stored value as soon as it is built.
    refresh();
}

QWidget* PreferencesWindow::buildGeneralPage() {
    auto* page = new QWidget(this);
    auto* columns = new QBoxLayout(QBoxLayout::LeftToRight, page);
    // Kept for eventFilter and placeOnScreen, which switch the direction of this layout.
    m_columns = columns;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    auto check = [this](const char* name, const QString& title) {
        auto* box = new QCheckBox(title);
        follow(key(name), [this, box, name] {
            // Without the blocker, setChecked would emit toggled and write the value straight back
            // to the store.
            const QSignalBlocker blocker(box);
            box->setChecked(m_defaults.boolForKey(key(name)));
        });
        connect(box, &QCheckBox::toggled, this,
                [this, name](bool on) { m_defaults.setValue(key(name), on); });
        return box;
    };
    auto line = [this](const char* name) {
        auto* edit = new QLineEdit;
        follow(key(name), [this, edit, name] {
            // An echo of the user's own typing already matches the store and is left alone.
            // textEdited fires only for user edits, so setText below writes nothing back.
            if (edit->text() != m_defaults.stringForKey(key(name))) {
                const QSignalBlocker blocker(edit);
                edit->setText(m_defaults.stringForKey(key(name)));
            }
        });
        connect(edit, &QLineEdit::textEdited, this,
                [this, name](const QString& text) { m_defaults.setValue(key(name), text); });
        return edit;
    };
    auto spin = [this](const char* name, int minimum, int maximum, const QString& suffix) {
        auto* box = new QSpinBox;
        // QSpinBox clamps a stored value outside this range for display only; the store keeps the
        // value it had.
        box->setRange(minimum, maximum);
        box->setSuffix(suffix);
        follow(key(name), [this, box, name] {
            const QSignalBlocker blocker(box);
            box->setValue(m_defaults.integerForKey(key(name)));
        });
        connect(box, &QSpinBox::valueChanged, this,
                [this, name](int value) { m_defaults.setValue(key(name), value); });
        return box;
    };
    // A pop-up whose items stand for the integer values `values`.
    auto choice = [this](const char* name, const QStringList& titles, const QList<int>& values) {
        auto* box = new QComboBox;
        // titles and values are parallel lists, so values must be at least as long as titles.
        for (int i = 0; i < titles.size(); ++i)
            box->addItem(titles[i], values[i]);
        follow(key(name), [this, box, name] {
            const QSignalBlocker blocker(box);
            // A stored value that matches no item gives index -1, which leaves the pop-up blank.
            box->setCurrentIndex(box->findData(m_defaults.integerForKey(key(name))));
        });
        // activated fires only on a user choice; the item's integer is stored, not its position.
        connect(box, &QComboBox::activated, this, [this, box, name](int index) {
            m_defaults.setValue(key(name), box->itemData(index).toInt());
        });
        return box;
    };

    // Saving.
    auto* saving = new QGroupBox(tr("Saving"));
    auto* savingForm = new QFormLayout(saving);
    m_destination = new QComboBox;
    m_destination->setMinimumWidth(260);
    connect(m_destination, &QComboBox::activated, this, &PreferencesWindow::changeSaveFolder);
    // The pop-up is rebuilt from scratch every time SaveFolder changes.
    follow(key(kSaveFolderKey), [this] { refreshDestination(); });
    savingForm->addRow(tr("Save pictures in:"), m_destination);
    savingForm->addRow(tr("File name:"), line(kSaveFilenameKey));
    QStringList patterns;
    QList<int> formats;
    for (int format : kSaveFormats) {
        // Each title is a sample file name from formatImagePath for that format, with base name
        // "DSC", number 7 and extension "nef", so the user chooses a pattern by its example.
        patterns << QFileInfo(formatImagePath(format, QString(), QStringLiteral("DSC"), 7,
                                              QString(), 0, QStringLiteral("nef")))
                        .fileName();
        formats << format;
    }
    savingForm->addRow(tr("Numbering:"), choice(kSaveFormatKey, patterns, formats));
    auto* numberRow = new QHBoxLayout;
    m_example = new QLabel;
    numberRow->addWidget(m_example, 1);
    auto* reset = new QPushButton(tr("Reset Number"));
    connect(reset, &QPushButton::clicked, this, &PreferencesWindow::resetSaveCount);
    numberRow->addWidget(reset);
    savingForm->addRow(tr("Next picture:"), numberRow);
    // The example name depends on the name, the format and the next index, so a change to any of
    // them refreshes it.
    for (const char* name : {kSaveFilenameKey, kSaveFormatKey, kSaveIndexKey})
        follow(key(name), [this] { refreshExample(); });
    // The example's extensions follow the connected camera's image quality, so they refresh when
    // that quality or the connection changes. Without a control these connections are not made.
    if (const NikonControl* control = m_delegate.control()) {
        for (auto changed : {&NikonControl::compressionValuesChanged,
                             &NikonControl::compressionSelectedChanged,
                             &NikonControl::connectedChanged})
            connect(control, changed, this, &PreferencesWindow::refreshExample);
    }
    savingForm->addRow(QString(),
                       check(kDisplayAfterCaptureKey, tr("Show each picture after capture")));
    left->addWidget(saving);

    // Import.
    auto* import = new QGroupBox(tr("Import"));
    auto* importForm = new QFormLayout(import);
    QComboBox* importInto =
        choice(kImportApplicationNameKey,
               {tr("None"), QStringLiteral("Aperture"), QStringLiteral("iPhoto")}, {0, 1, 2});
    // An application that is not installed stays listed, disabled: a stored choice of
    // it means no import.
    if (const auto* items = qobject_cast<QStandardItemModel*>(importInto->model())) {
        // The search starts at 1, so "None" is never disabled. A disabled item cannot be chosen,
        // but a stored value still selects it through findData.
        for (int index = 1; index < importInto->count(); ++index) {
            const int application = importInto->itemData(index).toInt();
            if (m_delegate.exportManager()->isApplicationInstalled(application))
                continue;
            // If the model is not a QStandardItemModel, the items are left unmarked.
            QStandardItem* item = items->item(index);
            item->setText(tr("%1 (not installed)").arg(item->text()));
            item->setEnabled(false);
        }
    }
    importForm->addRow(tr("Import into:"), importInto);
    importForm->addRow(tr("Project or album:"), line(kImportProjectNameKey));
    importForm->addRow(QString(), check(kImportLaunchApplicationKey,
                                        tr("Launch the application when it is not running")));
    importForm->addRow(QString(), check(kImportCreateProjectKey,
                                        tr("Create the project or album when it is missing")));
    left->addWidget(import);
    // The stretch keeps the groups at the top of the column when the other column is taller.
    left->addStretch();

    // HDR.
    auto* hdr = new QGroupBox(tr("Bracketing"));
    auto* hdrForm = new QFormLayout(hdr);
    hdrForm->addRow(QString(), check(kCreateHighDynamicRangeImageKey,
                                     tr("Merge each series into an HDR image")));
    hdrForm->addRow(QString(), check(kAutomaticallyAlignImagesKey, tr("Align the exposures")));
    hdrForm->addRow(QString(), check(kDeleteOriginalFilesKey, tr("Keep only the merged image")));
    hdrForm->addRow(tr("HDR format:"), choice(kHighDynamicRangeImageFormatKey,
                                              {tr("OpenEXR (.exr)"), tr("TIFF (.tiff)"),
                                               tr("TIFF, highest quality (.tiff)"),
                                               tr("JPEG-HDR (.jpg)"), tr("Radiance (.hdr)")},
                                              {0, 1, 2, 3, 4}));
    right->addWidget(hdr);

    // Self-timer, viewer, camera.
    auto* other = new QGroupBox(tr("Capture and Display"));
    auto* otherForm = new QFormLayout(other);
    otherForm->addRow(tr("Self-timer delay:"), spin(kSelfTimerDelayKey, 0, 3600, tr(" s")));
    otherForm->addRow(tr("Self-timer shots:"), spin(kSelfTimerShotsKey, 0, 999, QString()));
    auto* colour = new QPushButton;
    colour->setObjectName(QStringLiteral("backgroundColor"));
    colour->setMinimumWidth(80);
    // The button shows the colour's hex name on that colour, with white text when lightness is
    // below 0.5 and black otherwise, so the text stays readable.
    follow(key(kViewerBackgroundColorKey), [this, colour] {
        const QColor color = m_defaults.colorForKey(key(kViewerBackgroundColorKey));
        colour->setText(color.name());
        colour->setStyleSheet(QStringLiteral("background-color: %1; color: %2")
                                  .arg(color.name(), color.lightnessF() < 0.5
                                                         ? QStringLiteral("white")
                                                         : QStringLiteral("black")));
    });
    connect(colour, &QPushButton::clicked, this, &PreferencesWindow::chooseBackgroundColor);
    otherForm->addRow(tr("Viewer background:"), colour);
    QCheckBox* legacy =
        check(kEnableLegacySupportKey, tr("Support older cameras (from the next start)"));
    otherForm->addRow(QString(), legacy);
    // The setting chooses among Nikon's camera modules; libgphoto2, which drives real
    // cameras here, serves old and new bodies alike, so the box would change nothing.
    if (activeModuleSet() == ModuleSet::Gphoto) {
        legacy->setEnabled(false);
        auto* why = new QLabel(tr("Has no effect: cameras are driven through libgphoto2, which "
                                  "supports older Nikon bodies too."));
        why->setObjectName(QStringLiteral("legacySupportNote"));
        why->setWordWrap(true);
        QFont small = why->font();
        // The note is drawn at 11/13 of its normal size; a 13 pt font becomes 11 pt.
        small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
        why->setFont(small);
        // The tooltip repeats the note on the disabled box itself.
        legacy->setToolTip(why->text());
        otherForm->addRow(QString(), why);
    }
    right->addWidget(other);
    right->addStretch();
    return page;
}

void PreferencesWindow::refreshDestination() {
    // The blocker keeps clear() and the inserts from emitting activated and reaching
    // changeSaveFolder.
    const QSignalBlocker blocker(m_destination);
    const QString folder = m_defaults.stringForKey(key(kSaveFolderKey));
    m_destination->clear();
    // The item's text is the folder's last path component; its data holds the full path and its
    // tooltip the native form.
    m_destination->addItem(QFileIconProvider().icon(QFileIconProvider::Folder),
                           QDir(folder).dirName(), folder);
    m_destination->setItemData(0, QDir::toNativeSeparators(folder), Qt::ToolTipRole);
    // Index 1 is the separator and "Other…" lands at 2, which matches kOtherFolderItem.
    m_destination->insertSeparator(1);
    m_destination->addItem(tr("Other…"));
    m_destination->setCurrentIndex(0);
}

// The name of the next picture with the extensions of the files the camera sends at its
// image quality; without a camera, or with a quality that tells no kind, the name alone.
void PreferencesWindow::refreshExample() {
    const NikonControl* control = m_delegate.control();
    QStringList extensions;
    // An index outside compressionValues yields an empty string, which gives no extensions.
    if (control && control->connected())
        extensions = extensionsForQuality(
            control->compressionValues().value(int(control->compressionSelected())));
    const auto name = [this](const QString& extension) {
        return QFileInfo(formatImagePath(m_defaults.integerForKey(key(kSaveFormatKey)), QString(),
                                         m_defaults.stringForKey(key(kSaveFilenameKey)),
                                         static_cast<quint64>(std::max(
                                             0, m_defaults.integerForKey(key(kSaveIndexKey)))),
                                         QString(), 0, extension))
            .fileName();
    };
    QStringList names;
    for (const QString& extension : std::as_const(extensions))
        names << name(extension);
    if (names.isEmpty())
        names << name(QStringLiteral("x")).chopped(2);
    // With two extensions this shows, for example, the ".nef" name and then the ".jpg" name,
    // separated by a comma.
    m_example->setText(names.join(QStringLiteral(", ")));
}

void PreferencesWindow::changeSaveFolder(int index) {
    // Picking item 0 (the current folder) needs nothing; the separator cannot be picked.
    if (index != kOtherFolderItem)
        return;
    auto* chooser =
        new QFileDialog(this, tr("Save Pictures In"), m_defaults.stringForKey(key(kSaveFolderKey)));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setLabelText(QFileDialog::Accept, tr("Select"));
    // The dialog deletes itself on close, which resets the QPointer m_folderChooser to null.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // open() below shows it modal to this window only and returns at once.
    chooser->setWindowModality(Qt::WindowModal);
    m_folderChooser = chooser;
    // Emitted only when the user accepts a folder.
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        // The new folder reaches the pop-up through the SaveFolder refresher.
        if (!folder.isEmpty())
            m_defaults.setValue(key(kSaveFolderKey), folder);
    });
    // finished fires on cancel as well as on accept, so "Other…" never stays selected.
    connect(chooser, &QFileDialog::finished, this, [this] { m_destination->setCurrentIndex(0); });
    chooser->open();
}

void PreferencesWindow::resetSaveCount() {
    m_delegate.resetSaveCount();
}

void PreferencesWindow::chooseBackgroundColor() {
    auto* dialog = new QColorDialog(m_defaults.colorForKey(key(kViewerBackgroundColorKey)), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // colorSelected fires only on accept; the stored colour then updates the button through its
    // refresher.
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
        m_defaults.setValue(key(kViewerBackgroundColorKey), UserDefaults::archivedColor(color));
    });
    dialog->open();
}

} // namespace glimmerbox
