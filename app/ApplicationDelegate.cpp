#include "ApplicationDelegate.h"

#include "AlertPresenter.h"
#include "ApplicationDefaults.h"
#include "BracketingProgressSheet.h"
#include "BracketingSheet.h"
#include "CaptureRescue.h"
#include "CompositingProgressSheet.h"
#include "ExportPlugIns.h"
#include "ImageViewer.h"
#include "IntervalProgressSheet.h"
#include "IntervalSheet.h"
#include "LiveViewPanel.h"
#include "MergeRecord.h"
#include "MainWindow.h"
#include "SelfTimerProgressSheet.h"
#include "SelfTimerSheet.h"
#include "SelfTimerSound.h"
#include "TemporaryFolder.h"

#include <QGuiApplication>
#include <QMenuBar>

#include "FileMove.h"
#include "ProcessTemporaryFolder.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcApplication, "glimmerbox.application")
}

ApplicationDelegate::ApplicationDelegate(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    registerApplicationDefaults(m_defaults);

    m_control = NikonControl::create();
    if (m_control)
        m_control->setDelegate(this);

    m_compositor = new tonalith::HDRIBracketing(this);
    m_compositor->setDelegate(this);
    // A run that ends with a status the compositor does not report on still ends
    // the merge here.
    connect(m_compositor, &tonalith::HDRIBracketing::taskChanged, this, [this] {
        if (!m_compositor->task() && m_compositing)
            QMetaObject::invokeMethod(this, &ApplicationDelegate::compositingEndedWithoutReport,
                                      Qt::QueuedConnection);
    });

    m_remote = new RemoteListener(this, this);
    m_alerts = new AlertPresenter(this);
    m_propertiesFilter = QStringLiteral("General");

    m_temporaryFolder =
        std::make_unique<tonalith::ProcessTemporaryFolder>(QLatin1String(kApplicationIdentifier));
    m_temporaryDirectory = m_temporaryFolder->path();
    if (m_temporaryDirectory.endsWith(QLatin1Char('/')))
        m_temporaryDirectory.chop(1);
    if (m_temporaryDirectory.isEmpty())
        qCWarning(lcApplication) << "No private temporary folder: captures are saved directly "
                                    "into the save folder and not imported";

    m_saver = new ImageSaver(m_defaults, m_temporaryDirectory, this);
    m_saver->setUnsavedFolder(defaultUnsavedFolder());
    m_compositor->setDestinationCheck(
        [this](const QString& destination) { return m_saver->placeInSaveFolder(destination); });
    connect(m_saver, &ImageSaver::showFile, this, &ApplicationDelegate::setFilePath);
    connect(m_saver, &ImageSaver::saveFailed, this, &ApplicationDelegate::showSaveFailure);
    connect(m_saver, &ImageSaver::saveFolderMissing, this,
            &ApplicationDelegate::showSaveFolderMissing);
    // Writes that were killed in the folder before it went are seen to as at a start.
    connect(m_saver, &ImageSaver::saveFolderReturned, this,
            &ApplicationDelegate::recoverUnfinishedWrites);

    // Decoded here, once: ready for the first tick, and nothing of it is loading
    // when the delegate goes. A sound that cannot be played leaves the countdown silent.
    if (auto sound = std::make_unique<SelfTimerSoundEffect>(); sound->isLoaded())
        m_selfTimerSound = std::move(sound);

    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        applicationDidBecomeActive();
                    else
                        applicationWillResignActive();
                });
        if (QGuiApplication::applicationState() == Qt::ApplicationActive)
            applicationDidBecomeActive();
    }
    connect(this, &ApplicationDelegate::filePathChanged, this,
            &ApplicationDelegate::observeFilePath);
    connect(&m_defaults, &UserDefaults::valueChanged, this, &ApplicationDelegate::observeDefaults);

    m_exportManager = std::make_unique<ExportManager>();
    m_exportManager->setDelegate(this);
    m_saver->setImportQueue(m_exportManager.get());

    m_exportPlugIns = loadExportPlugIns(exportPlugInsDirectory());
    connect(m_saver, &ImageSaver::captureSaved, this,
            [this](const QString& path) { exportImageToPlugIns(m_exportPlugIns, path); });
}

ApplicationDelegate::~ApplicationDelegate() {
    if (m_control)
        m_control->setDelegate(nullptr);
    if (!m_terminated) {
        endImports();
        if (m_temporaryFolder->isValid()) {
            if (rescueTemporaryCaptures())
                m_temporaryFolder->remove();
            else
                m_temporaryFolder->keep();
        }
    }
    // The compositor goes with the delegate's children; nothing it does on its way out
    // may reach this half-destroyed delegate.
    m_compositor->setDelegate(nullptr);
    m_compositor->setDestinationCheck({});
    disconnect(m_compositor, nullptr, this, nullptr);
    m_remote->stopListening(this);
    // The sheets serve this delegate only, also those attached to a window that lives
    // on.
    delete m_selfTimerSheet;
    delete m_selfTimerProgressSheet;
    delete m_bracketingSheet;
    delete m_bracketingProgressSheet;
    delete m_compositingProgressSheet;
    delete m_intervalSheet;
    delete m_intervalProgressSheet;
    m_exportManager->setDelegate(nullptr);
}

QString ApplicationDelegate::defaultUnsavedFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Glimmerbox/Unsaved");
}

void ApplicationDelegate::setFilePath(const QString& path) {
    m_filePath = path;
    emit filePathChanged();
}

void ApplicationDelegate::setPropertiesFilter(const QString& category) {
    if (category == m_propertiesFilter)
        return;
    m_propertiesFilter = category;
    emit propertiesFilterChanged();
}

void ApplicationDelegate::awakeFromNib(MainWindow& window) {
    m_window = &window;
    setAlertWindow(&window);

    QImage empty(1, 1, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    window.imageView()->setImage(empty);
    window.updateBackgroundColor();

    window.liveViewPanel()->bindToControl(m_control.get());
    if (m_control)
        connect(m_control.get(), &NikonControl::connectedChanged, this,
                &ApplicationDelegate::cameraConnectionChanged, Qt::UniqueConnection);
    buildPlugInsMenu(*window.menuBar());
    m_alerts->setShortcuts({window.action(MainWindow::Action::Quit),
                            window.action(MainWindow::Action::Capture)});

    window.placeOnScreen();
}

MainWindow* ApplicationDelegate::window() const {
    return m_window;
}

// The shown file changed: the viewer and the histogram take it together.
void ApplicationDelegate::observeFilePath() {
    if (m_window)
        m_window->showFile(m_filePath);
}

// A new viewer background colour repaints the viewer, the live-view view and the
// background view at once.
void ApplicationDelegate::observeDefaults(const QString& key) {
    if (key == QLatin1String(kViewerBackgroundColorKey) && m_window)
        m_window->updateBackgroundColor();
}

void ApplicationDelegate::applicationDidFinishLaunching() {
    RescueReport rescued = recoverUnfinishedWrites();
    // Only folders whose process has ended are cleared; another running Glimmerbox
    // keeps its own.
    m_temporaryFolder->clearAbandonedFolders(
        [this, &rescued](const QString& folder) { return rescueFolder(folder, {}, &rescued); });
    showRescuedPictures(rescued);
    m_exportManager->startManager();
    if (m_control)
        m_control->open();
}

// Writes that a kill ended before their pictures were in place left hidden files in
// the folders this program writes into; temporary folders are seen to when they are
// rescued.
RescueReport ApplicationDelegate::recoverUnfinishedWrites() {
    RescueReport rescued;
    // Named, not made: a folder that is not there holds nothing to recover. The
    // registered folder also takes pictures while the user's is missing.
    QStringList folders{m_defaults.stringForKey(QLatin1String(kSaveFolderKey)),
                        m_saver->unsavedFolder()};
    const QString registered = m_defaults.registeredValue(QLatin1String(kSaveFolderKey)).toString();
    if (!folders.contains(registered))
        folders.append(registered);
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const tonalith::LeftoverReport report = recoverLeftovers(folder, m_saver->unsavedFolder());
        for (const QString& path : report.recovered)
            qCWarning(lcApplication).noquote() << "Recovered an unfinished write as" << path;
        rescued.rescued.append(report.recovered);
        rescued.incomplete.append(report.incomplete);
    }
    return rescued;
}

// Pictures that an earlier run left and this start put where the user finds them:
// the photographer hears once how many and where, most of all of those that went to
// the Unsaved folder rather than the save folder.
void ApplicationDelegate::showRescuedPictures(const RescueReport& rescued) {
    const qsizetype count = rescued.rescued.size() + rescued.incomplete.size();
    if (count == 0) {
        if (!rescued.unmergedSeries.isEmpty()) {
            const QString message = unmergedSeriesText(rescued.unmergedSeries);
            qCWarning(lcApplication).noquote() << message;
            showAlert(tr("An HDR merge was cut off"), message);
        }
        return;
    }
    QStringList folders;
    QHash<QString, int> perFolder;
    for (const QStringList* list : {&rescued.rescued, &rescued.incomplete}) {
        for (const QString& path : *list) {
            const QString folder = QFileInfo(path).absolutePath();
            if (!perFolder.contains(folder))
                folders.append(folder);
            ++perFolder[folder];
        }
    }
    QString message;
    if (count == 1) {
        message = tr("An earlier run of Glimmerbox ended before it had put 1 picture in place. "
                     "It was rescued at this start and is now in \"%1\".")
                      .arg(folders.first());
    } else if (folders.size() == 1) {
        message = tr("An earlier run of Glimmerbox ended before it had put %1 pictures in place. "
                     "They were rescued at this start and are now in \"%2\".")
                      .arg(count)
                      .arg(folders.first());
    } else {
        QStringList places;
        for (const QString& folder : std::as_const(folders))
            places.append(tr("%1 in \"%2\"").arg(perFolder.value(folder)).arg(folder));
        message = tr("An earlier run of Glimmerbox ended before it had put %1 pictures in place. "
                     "They were rescued at this start and are now here: %2.")
                      .arg(count)
                      .arg(places.join(QStringLiteral(", ")));
    }
    if (!rescued.incomplete.isEmpty())
        message += QLatin1Char(' ') + (rescued.incomplete.size() == 1
                                           ? tr("1 of them is incomplete; its name says so.")
                                           : tr("%1 of them are incomplete; their names say so.")
                                                 .arg(rescued.incomplete.size()));
    if (!rescued.unmergedSeries.isEmpty())
        message += QLatin1Char(' ') + unmergedSeriesText(rescued.unmergedSeries);
    qCWarning(lcApplication).noquote() << message;
    showAlert(count == 1 ? tr("A picture was rescued") : tr("Pictures were rescued"), message);
}

// One sentence per series whose merge was cut off: how many of its pictures were
// kept and in which folders.
QString ApplicationDelegate::unmergedSeriesText(const QList<QStringList>& series) {
    QStringList sentences;
    for (const QStringList& pictures : series) {
        QStringList folders;
        for (const QString& path : pictures) {
            const QString folder = QFileInfo(path).absolutePath();
            if (!folders.contains(folder))
                folders.append(folder);
        }
        const QString places =
            QLatin1Char('"') + folders.join(QStringLiteral("\" and \"")) + QLatin1Char('"');
        sentences.append(
            pictures.size() == 1
                ? tr("The HDR merge of a bracketing series was cut off when Glimmerbox ended; "
                     "its 1 picture was kept, not merged, in %1.")
                      .arg(places)
                : tr("The HDR merge of a bracketing series was cut off when Glimmerbox ended; "
                     "its %1 pictures were kept, not merged, in %2.")
                      .arg(pictures.size())
                      .arg(places));
    }
    return sentences.join(QLatin1Char(' '));
}

QString ApplicationDelegate::movePictureToSaveFolder(const QString& path,
                                                     const QString& finalPath) {
    const qint64 size = QFileInfo(path).size();
    // The save folder is asked about now: it may have gone since the picture was named.
    const tonalith::PictureMove moved = tonalith::movePicture(
        path, m_saver->placeInSaveFolder(finalPath), m_saver->unsavedFolder());
    if (moved.path.isEmpty() || moved.fellBack) {
        qCCritical(lcApplication).noquote()
            << "Could not move" << path << "to" << finalPath << "-" << moved.error;
        // Quitting shows no alert; the log line says where the picture went.
        if (!m_terminated)
            showSaveFailure(finalPath, moved.error, moved.path, size);
    }
    if (!moved.path.isEmpty() && m_filePath == path)
        setFilePath(moved.path);
    return moved.path;
}

// Said once each time the folder goes; pictures go back to it by themselves.
void ApplicationDelegate::showSaveFolderMissing(const QString& chosen, const QString& fallback) {
    // Quitting shows no alert; the saver's log line says where the pictures went.
    if (m_terminated)
        return;
    showAlert(tr("The save folder is missing"),
              tr("The folder \"%1\" cannot be found; the disk it is on may have been "
                 "unplugged. New pictures are saved in \"%2\" until it is back, and then "
                 "in it again.")
                  .arg(chosen, fallback));
}

void ApplicationDelegate::setPhotoApplicationHost(std::unique_ptr<PhotoApplicationHost> host) {
    // The imports still queued are reported as failed, so their files move on.
    const bool running = m_exportManager->thread() != nullptr;
    m_exportManager->stopManager();
    m_exportManager->setDelegate(nullptr);
    m_exportManager = std::make_unique<ExportManager>(std::move(host));
    m_exportManager->setDelegate(this);
    m_saver->setImportQueue(m_exportManager.get());
    if (running)
        m_exportManager->startManager();
}

void ApplicationDelegate::applicationWillTerminate() {
    if (m_terminated)
        return;
    m_terminated = true;
    if (m_control)
        m_control->close();
    endImports();
    if (!m_temporaryFolder->isValid())
        return;
    // A folder that still holds a capture is left for the next start to rescue.
    if (rescueTemporaryCaptures())
        m_temporaryFolder->remove();
    else
        m_temporaryFolder->keep();
}

bool ApplicationDelegate::rescueTemporaryCaptures(const QHash<QString, QString>& finalPaths) {
    if (m_temporaryDirectory.isEmpty())
        return true;
    return rescueFolder(m_temporaryDirectory, finalPaths);
}

// A merge noted in the folder was cut off by a kill: its pictures that waited here go
// to their own places, and `rescued` learns where all of them are.
bool ApplicationDelegate::rescueFolder(const QString& folder,
                                       const QHash<QString, QString>& finalPaths,
                                       RescueReport* rescued) {
    const QList<RecordedPicture> unmerged = notedMerge(folder);
    QHash<QString, QString> places = finalPaths;
    for (const RecordedPicture& picture : unmerged) {
        if (!places.contains(picture.path) && !picture.finalPath.isEmpty())
            places.insert(picture.path, m_saver->placeInSaveFolder(picture.finalPath));
    }
    const RescueReport report =
        rescueCaptures(folder, m_saver->saveFolder(), places, m_saver->unsavedFolder());
    for (const QString& left : report.leftBehind)
        qCCritical(lcApplication).noquote() << "Could not rescue" << left;
    if (rescued) {
        rescued->rescued.append(report.rescued);
        rescued->incomplete.append(report.incomplete);
        QStringList kept;
        for (const RecordedPicture& picture : unmerged) {
            const QString now = report.moved.value(picture.path, picture.path);
            if (QFileInfo::exists(now))
                kept.append(now);
        }
        if (!kept.isEmpty())
            rescued->unmergedSeries.append(kept);
    }
    return report.leftBehind.isEmpty();
}

void ApplicationDelegate::resetSaveCount() {
    m_saver->resetSaveCount();
}

bool ApplicationDelegate::answers(Method method) const {
    switch (method) {
    case Method::DidCaptureRAWImage:
    case Method::DidCaptureJPEGImage:
    case Method::DidCaptureTIFFImage:
    case Method::DidCaptureRAWAndJPEGImage:
        return true;
    case Method::DidFinishBracketing:
    case Method::DidNotCaptureImage:
        return true;
    case Method::DidNotCaptureImageWithReason:
        return true;
    }
    return false;
}

// A picture saved nowhere is left to the camera, which may keep it.
void ApplicationDelegate::controlDidCaptureRAWImageWithData(NikonControl* control,
                                                            const QByteArray& data) {
    if (!m_saver->saveImage(data, QStringLiteral("nef")) && control)
        control->pictureNotSaved();
}

void ApplicationDelegate::controlDidCaptureJPEGImageWithData(NikonControl* control,
                                                             const QByteArray& data) {
    if (!m_saver->saveImage(data, QStringLiteral("jpg")) && control)
        control->pictureNotSaved();
}

void ApplicationDelegate::controlDidCaptureTIFFImageWithData(NikonControl* control,
                                                             const QByteArray& data) {
    if (!m_saver->saveImage(data, QStringLiteral("tiff")) && control)
        control->pictureNotSaved();
}

void ApplicationDelegate::controlDidCaptureRAWImageWithDataAndJPEGImageWithData(
    NikonControl* control, const QByteArray& raw, const QByteArray& jpeg) {
    if (!m_saver->saveRAWAndJPEGImages(raw, jpeg) && control)
        control->pictureNotSaved();
}

// The error texts of a write or move that found no room: the disk, or the user's
// share of it, is full.
bool ApplicationDelegate::isDiskFull(const QString& reason) {
    return reason.contains(tonalith::errorText(ENOSPC)) ||
           reason.contains(tonalith::errorText(EDQUOT));
}

// One alert per save folder at a time: while it is up, further failures only raise its
// count, so it keeps its size however many shots fail.
void ApplicationDelegate::showSaveFailure(const QString& path, const QString& reason,
                                          const QString& rescuedPath, qint64 size) {
    const QString where = rescuedPath.isEmpty()
                              ? tr("It could be saved nowhere.")
                              : tr("It was saved as \"%1\" instead.").arg(rescuedPath);
    const QString folder = QFileInfo(path).absolutePath();
    const QString latest = rescuedPath.isEmpty()
                               ? tr("The last one could be saved nowhere.")
                               : tr("The last one was saved as \"%1\".").arg(rescuedPath);
    QString message;
    if (isDiskFull(reason)) {
        // A full disk is no fault of the folder: say so, with the room that is missing.
        const QStorageInfo disk(folder);
        const QLocale locale;
        const QString free =
            disk.isValid() ? locale.formattedDataSize(std::max<qint64>(0, disk.bytesAvailable()), 1,
                                                      QLocale::DataSizeTraditionalFormat)
                           : tr("nothing");
        message =
            tr("The disk that holds \"%1\" is full: the picture needs %2 there, and %3 "
               "is free. %4 Free some room on that disk, or choose a save folder on "
               "another disk in Preferences.")
                .arg(folder, locale.formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat),
                     free, where);
    } else {
        message = tr("Glimmerbox could not write \"%1\" (%2). %3 Check that the save folder "
                     "exists and can be written to.")
                      .arg(path, reason, where);
    }
    QMessageBox* alert = m_alerts->present(
        m_alertWindow, QStringLiteral("save\n") + folder, tr("The picture could not be saved."),
        message, QString(), [folder, latest](int further) {
            return (further == 1
                        ? tr("1 more picture could not be saved in \"%1\" since.")
                        : tr("%1 more pictures could not be saved in \"%2\" since.").arg(further))
                       .arg(folder) +
                   QLatin1Char(' ') + latest;
        });
    // A camera that keeps the picture says so next: this alert then tells where it is.
    m_savedNowhereAlert = rescuedPath.isEmpty() ? alert : nullptr;
}

} // namespace glimmerbox
