#include "HDRIBracketing.h"

#include "ImageConversion.h"
#include "TemporaryFolder.h"
#include "ToolArguments.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <dlfcn.h>
#include <memory>
#include <utility>

namespace tonalith {

namespace {

// The tool's statuses that the compositor tells apart.
constexpr int kStatusSuccess = 0;
constexpr int kStatusFailure = 1;
constexpr int kStatusCancelled = 15;
// A run whose tool could not be started; heard as a failure, so that the
// caller's progress display does not wait forever.
constexpr int kStatusNotStarted = -1;
// Killed by a signal other than SIGTERM: ends the run without a report.
constexpr int kStatusOtherSignal = -2;

const char* const kToolOverrideVariable = "TONALITH_TOOL";

// The tool is installed among the library's resources:
// <folder of libTonalith.so>/Tonalith.resources/Lumenforge.
QString bundledToolPath() {
    const QString overridden = qEnvironmentVariable(kToolOverrideVariable);
    if (!overridden.isEmpty())
        return overridden;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&bundledToolPath), &info) == 0 ||
        info.dli_fname == nullptr)
        return QString();
    const QString libraryFolder = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return libraryFolder + QStringLiteral("/Tonalith.resources/Lumenforge");
}

int terminationStatus(int exitCode, QProcess::ExitStatus exitStatus) {
    if (exitStatus == QProcess::NormalExit)
        return exitCode;
    // A process ended by a signal reports CrashExit with the signal number as
    // its code. SIGTERM is what cancel() sends, so it is read as the status of
    // a cancelled run; any other signal is a status the run ends on silently.
    return exitCode == SIGTERM ? kStatusCancelled : kStatusOtherSignal;
}

bool isCopiedExtension(const QString& extension) {
    return extension == QLatin1String("jpg") || extension == QLatin1String("tiff") ||
           extension == QLatin1String("tif");
}

bool isDestinationExtension(const QString& extension) {
    for (const char* accepted : {"tiff", "tif", "exr", "jpg", "hdr"}) {
        if (extension == QLatin1String(accepted))
            return true;
    }
    return false;
}

// Anything at path, a dangling link included.
bool somethingExistsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Releases the waiting preparation thread when the last copy of the launch
// request is destroyed: after the launch ran, or when the request was
// discarded unrun.
struct ReleaseOnDestruction {
    explicit ReleaseOnDestruction(std::shared_ptr<QSemaphore> done) : m_done(std::move(done)) {}
    ~ReleaseOnDestruction() { m_done->release(); }
    ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
    ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;

private:
    std::shared_ptr<QSemaphore> m_done;
};

} // namespace

HDRIBracketing::HDRIBracketing(QObject* parent)
    : QObject(parent), m_path(bundledToolPath()),
      m_temporaryDirectory(createTemporaryDirectory(defaultTemporaryDirectory())) {}

HDRIBracketing::~HDRIBracketing() {
    {
        QMutexLocker lock(&m_handOffMutex);
        m_closing = true;
    }
    // A launch request already posted is dropped unrun; dropping it releases
    // its thread, so the waits below end.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    for (QThread* thread : std::as_const(m_preparations)) {
        thread->wait();
        delete thread;
    }
    m_preparations.clear();

    // The tool's inputs and output folder go away with the temporary folder,
    // so a tool left running could only fail: it is ended with its object.
    if (m_task) {
        m_task->disconnect(this);
        m_task->kill();
        m_task->waitForFinished(5000);
    }
    removeTemporaryDirectory(m_temporaryDirectory);
}

bool HDRIBracketing::compositeFiles(const QStringList& sources, const QString& destination,
                                    HDRIBracketingOptions options) {
    if (sources.isEmpty() || destination.isEmpty())
        return false;
    // No private folder could be made: there is nowhere safe to prepare in.
    if (m_temporaryDirectory.isEmpty())
        return false;
    if (sources.size() < 2)
        return false;
    for (const QString& source : sources) {
        if (source.isEmpty() || !QFileInfo::exists(source))
            return false;
    }
    if (!isDestinationExtension(pathExtension(destination)))
        return false;

    const CompositeRequest request{sources, destination, options};
    QThread* thread = QThread::create([this, request] { compositeFilestoFileOptions(request); });
    m_preparations.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_preparations.removeOne(thread))
            thread->deleteLater();
    });
    thread->start();
    return true;
}

void HDRIBracketing::cancel() {
    if (m_task)
        m_task->terminate();
}

QString HDRIBracketing::temporaryPathWithExtension(const QString& extension) const {
    return QStringLiteral("%1%2.%3").arg(
        m_temporaryDirectory, QUuid::createUuid().toString(QUuid::WithoutBraces), extension);
}

void HDRIBracketing::compositeFilestoFileOptions(const CompositeRequest& request) {
    handOff(prepareInputs(request));
}

// Reads only what never changes after construction (the temporary folder),
// so it is safe on the background thread.
HDRIBracketing::PreparedRun HDRIBracketing::prepareInputs(const CompositeRequest& request) const {
    const bool deleteOriginals = request.mask & HDRIBracketingDeleteOriginalFiles;
    PreparedRun run;
    for (const QString& source : request.paths) {
        const QString extension = pathExtension(source);
        QString prepared;
        if (isCopiedExtension(extension)) {
            prepared = temporaryPathWithExtension(extension);
            if (deleteOriginals)
                QFile::rename(source, prepared);
            else
                QFile::copy(source, prepared);
        } else {
            prepared = temporaryPathWithExtension(QStringLiteral("jpg"));
            // The original is deleted only once it has a converted copy: a
            // picture that could not be converted stays where it was.
            if (convertToJpeg(source, prepared) && deleteOriginals)
                QFile::remove(source);
        }
        run.sourcePaths.append(prepared);
    }
    run.temporaryPath = temporaryPathWithExtension(temporaryExtensionFor(request.path));
    run.destinationPath = request.path;
    run.options = request.mask;
    run.arguments =
        toolArguments(run.temporaryPath, run.destinationPath, run.options, run.sourcePaths);
    return run;
}

// A blocking queued call whose wait also ends when the posted launch is
// discarded unrun. It cannot deadlock at quit: the destructor marks the
// compositor closing under the mutex (after which nothing is posted) and drops
// what was posted before, which releases this thread before it is joined.
void HDRIBracketing::handOff(PreparedRun run) {
    auto done = std::make_shared<QSemaphore>();
    {
        QMutexLocker lock(&m_handOffMutex);
        if (m_closing)
            return;
        auto release = std::make_shared<ReleaseOnDestruction>(done);
        QMetaObject::invokeMethod(
            this, [this, run = std::move(run), release] { launch(run); }, Qt::QueuedConnection);
    }
    done->acquire();
}

void HDRIBracketing::launch(const PreparedRun& run) {
    setSourcePaths(run.sourcePaths);
    setTemporaryPath(run.temporaryPath);
    setDestinationPath(run.destinationPath);
    setOptions(run.options);

    auto* process = new QProcess(this);
    process->setProgram(m_path);
    process->setArguments(run.arguments);
    // The tool's messages are not read; sending them nowhere means a full pipe
    // can never stall it.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
                taskDidTerminate(process, terminationStatus(exitCode, exitStatus));
            });
    // Queued: start() may report this before it returns.
    connect(
        process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                taskDidTerminate(process, kStatusNotStarted);
        },
        Qt::QueuedConnection);
    setTask(process);
    process->start();
}

void HDRIBracketing::taskDidTerminate(QProcess* process, int status) {
    process->disconnect(this);
    process->deleteLater();
    setTask(nullptr);

    for (const QString& prepared : std::as_const(m_sourcePaths))
        QFile::remove(prepared);
    setSourcePaths(QStringList());

    if (status == kStatusCancelled) {
        if (m_delegate && m_delegate->respondsToDidCancelComposite())
            m_delegate->bracketingDidCancelComposite(this);
        return;
    }
    // A file already at the destination is never replaced. The move itself is
    // checked too: when it fails, the result stays in the temporary folder and
    // the merge is reported as failed rather than done.
    // (HDRIBracketingHideExtension has no file attribute to set on Linux.)
    if (status == kStatusSuccess && !somethingExistsAt(m_destinationPath) &&
        QFile::rename(m_temporaryPath, m_destinationPath)) {
        if (m_delegate && m_delegate->respondsToDidCompositeFilestoFile())
            m_delegate->bracketingDidCompositeFilestoFile(this, m_destinationPath, m_options);
        return;
    }
    // Any other status ends the run without a report.
    if (status != kStatusSuccess && status != kStatusFailure && status != kStatusNotStarted)
        return;
    if (m_delegate && m_delegate->respondsToDidNotCompositeFilestoFile())
        m_delegate->bracketingDidNotCompositeFilestoFile(this, m_destinationPath, m_options);
}

void HDRIBracketing::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
}

void HDRIBracketing::setTask(QProcess* task) {
    if (m_task == task)
        return;
    m_task = task;
    emit taskChanged();
}

void HDRIBracketing::setTemporaryPath(const QString& temporaryPath) {
    if (m_temporaryPath == temporaryPath)
        return;
    m_temporaryPath = temporaryPath;
    emit temporaryPathChanged();
}

void HDRIBracketing::setSourcePaths(const QStringList& sourcePaths) {
    if (m_sourcePaths == sourcePaths)
        return;
    m_sourcePaths = sourcePaths;
    emit sourcePathsChanged();
}

void HDRIBracketing::setDestinationPath(const QString& destinationPath) {
    if (m_destinationPath == destinationPath)
        return;
    m_destinationPath = destinationPath;
    emit destinationPathChanged();
}

void HDRIBracketing::setOptions(uint options) {
    if (m_options == options)
        return;
    m_options = options;
    emit optionsChanged();
}

} // namespace tonalith
