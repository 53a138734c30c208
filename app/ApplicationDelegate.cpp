#include "ApplicationDelegate.h"

#include "ApplicationDefaults.h"
#include "ExportPlugIns.h"
#include "ImageViewer.h"
#include "LiveViewPanel.h"
#include "MainWindow.h"
#include "TemporaryFolder.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include <QLoggingCategory>
#include <QMessageBox>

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

    m_propertiesFilter = QStringLiteral("General");

    m_temporaryDirectory = applicationTemporaryDirectory();

    m_saver = new ImageSaver(m_defaults, m_temporaryDirectory, this);
    connect(m_saver, &ImageSaver::showFile, this, &ApplicationDelegate::setFilePath);
    connect(m_saver, &ImageSaver::saveFailed, this, &ApplicationDelegate::showSaveFailure);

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
    m_exportManager->setDelegate(nullptr);
}

void ApplicationDelegate::setFilePath(const QString& path) {
    if (path == m_filePath)
        return;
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
    buildPlugInsMenu(*window.menuBar());

    if (const QScreen* screen =
            window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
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
    if (!recreateTemporaryFolder(m_temporaryDirectory))
        qCWarning(lcApplication).noquote()
            << "The temporary folder" << m_temporaryDirectory << "is not a private folder";
    m_exportManager->startManager();
    if (m_control)
        m_control->open();
}

void ApplicationDelegate::applicationWillTerminate() {
    if (m_control)
        m_control->close();
    endImports();
    removeTemporaryFolder(m_temporaryDirectory);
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
        return false;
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

void ApplicationDelegate::showSaveFailure(const QString& path, const QString& reason) {
    auto* alert = new QMessageBox(QMessageBox::Critical, tr("The picture could not be saved."),
                                  tr("Glimmerbox could not write \"%1\" (%2). Check that the "
                                     "save folder exists and can be written to.")
                                      .arg(path, reason),
                                  QMessageBox::Ok, m_alertWindow);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

} // namespace glimmerbox
