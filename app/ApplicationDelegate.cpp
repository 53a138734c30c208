#include "ApplicationDelegate.h"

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
    connect(m_saver, &ImageSaver::showFile, this, &ApplicationDelegate::setFilePath);
    connect(m_saver, &ImageSaver::saveFailed, this, &ApplicationDelegate::showSaveFailure);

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
    recoverUnfinishedWrites();
    // Only folders whose process has ended are cleared; another running Glimmerbox
    // keeps its own.
    m_temporaryFolder->clearAbandonedFolders(
        [this](const QString& folder) { return rescueFolder(folder, {}); });
    m_exportManager->startManager();
    if (m_control)
        m_control->open();
}

// Writes that a kill ended before their pictures were in place left hidden files in
// the folders this program writes into; temporary folders are seen to when they are
// rescued.
void ApplicationDelegate::recoverUnfinishedWrites() {
    // Named, not made: a folder that is not there holds nothing to recover.
    for (const QString& folder :
         {m_defaults.stringForKey(QLatin1String(kSaveFolderKey)), m_saver->unsavedFolder()}) {
        if (folder.isEmpty())
            continue;
        const tonalith::LeftoverReport report = tonalith::recoverUnfinishedFiles(folder);
        for (const QString& path : report.recovered)
            qCWarning(lcApplication).noquote() << "Recovered an unfinished write as" << path;
    }
}

QString ApplicationDelegate::movePictureToSaveFolder(const QString& path,
                                                     const QString& finalPath) {
    const qint64 size = QFileInfo(path).size();
    const tonalith::PictureMove moved =
        tonalith::movePicture(path, finalPath, m_saver->unsavedFolder());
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

bool ApplicationDelegate::rescueFolder(const QString& folder,
                                       const QHash<QString, QString>& finalPaths) {
    const RescueReport report =
        rescueCaptures(folder, m_saver->saveFolder(), finalPaths, m_saver->unsavedFolder());
    for (const QString& left : report.leftBehind)
        qCCritical(lcApplication).noquote() << "Could not rescue" << left;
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

void ApplicationDelegate::controlDidCaptureRAWImageWithData(NikonControl*, const QByteArray& data) {
    m_saver->saveImage(data, QStringLiteral("nef"));
}

void ApplicationDelegate::controlDidCaptureJPEGImageWithData(NikonControl*,
                                                             const QByteArray& data) {
    m_saver->saveImage(data, QStringLiteral("jpg"));
}

void ApplicationDelegate::controlDidCaptureTIFFImageWithData(NikonControl*,
                                                             const QByteArray& data) {
    m_saver->saveImage(data, QStringLiteral("tiff"));
}

void ApplicationDelegate::controlDidCaptureRAWImageWithDataAndJPEGImageWithData(
    NikonControl*, const QByteArray& raw, const QByteArray& jpeg) {
    m_saver->saveRAWAndJPEGImages(raw, jpeg);
}

// The error texts of a write or move that found no room: the disk, or the user's
// share of it, is full.
bool ApplicationDelegate::isDiskFull(const QString& reason) {
    return reason.contains(tonalith::errorText(ENOSPC)) ||
           reason.contains(tonalith::errorText(EDQUOT));
}

// One alert at a time: while it is up, further failures are counted into it
// rather than stacking one window-modal alert per shot.
void ApplicationDelegate::showSaveFailure(const QString& path, const QString& reason,
                                          const QString& rescuedPath, qint64 size) {
    const QString where = rescuedPath.isEmpty()
                              ? tr("It could be saved nowhere.")
                              : tr("It was saved as \"%1\" instead.").arg(rescuedPath);
    if (m_saveFailureAlert) {
        m_furtherSaveFailures.append(QStringLiteral("\"%1\": %2").arg(path, where));
        const QString count = m_furtherSaveFailures.size() == 1
                                  ? tr("1 more picture could not be saved since:")
                                  : tr("%1 more pictures could not be saved since:")
                                        .arg(m_furtherSaveFailures.size());
        m_saveFailureAlert->setInformativeText(count + QLatin1Char('\n') +
                                               m_furtherSaveFailures.join(QLatin1Char('\n')));
        return;
    }
    m_furtherSaveFailures.clear();
    QString message;
    if (isDiskFull(reason)) {
        // A full disk is no fault of the folder: say so, with the room that is missing.
        const QString folder = QFileInfo(path).absolutePath();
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
    auto* alert = new QMessageBox(QMessageBox::Critical, tr("The picture could not be saved."),
                                  message, QMessageBox::Ok, m_alertWindow);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    m_saveFailureAlert = alert;
    alert->open();
}

} // namespace glimmerbox
