#include "HDRIBracketing.h"

#include "FileMove.h"
#include "ImageConversion.h"
#include "ProcessTemporaryFolder.h"
#include "ToolArguments.h"
#include "ToolReport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <dlfcn.h>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace tonalith {

namespace {

Q_LOGGING_CATEGORY(lcBracketing, "tonalith.bracketing")

const char* const kTemporaryFolderName = "Tonalith.framework";

// The tool's statuses that the compositor tells apart.
constexpr int kStatusSuccess = 0;
constexpr int kStatusFailure = 1;
constexpr int kStatusCancelled = 15;
// A run whose tool could not be started, or whose tool was killed by a signal
// nobody asked for (a crash, the out-of-memory killer); heard as a failure, so
// that the caller's progress display does not wait forever.
constexpr int kStatusNotStarted = -1;
constexpr int kStatusKilled = -2;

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

// A process ended by a signal reports CrashExit. It was cancelled only when
// cancel() asked for it; any other death by a signal is a failure.
int terminationStatus(int exitCode, QProcess::ExitStatus exitStatus, bool cancelRequested) {
    if (exitStatus == QProcess::NormalExit)
        return exitCode;
    return cancelRequested ? kStatusCancelled : kStatusKilled;
}

// A prepared input that shares the original's bytes without a copy when the
// file system allows, else a copy. The original is never moved.
bool linkOrCopy(const QString& source, const QString& prepared) {
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(prepared).constData()) == 0)
        return true;
    return QFile::copy(source, prepared);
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
    : QObject(parent), m_path(bundledToolPath()), m_folder(QLatin1String(kTemporaryFolderName)),
      m_temporaryDirectory(m_folder.path()) {
    // What an ended process's compositor left holds copies and links only.
    m_folder.clearAbandonedFolders([](const QString&) { return true; });
}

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
}

bool HDRIBracketing::compositeFiles(const QStringList& sources, const QString& destination,
                                    HDRIBracketingOptions options) {
    m_toolMessage.clear();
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

    m_cancelRequested = false;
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
    if (!m_task && m_preparations.isEmpty())
        return;
    m_cancelRequested = true;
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

// Reads only what never changes after construction (the temporary folder) and
// the cancel request, so it is safe on the background thread. The sources are
// only read: with HDRIBracketingDeleteOriginalFiles they are deleted after the
// merged file is in place, never here.
HDRIBracketing::PreparedRun HDRIBracketing::prepareInputs(const CompositeRequest& request) const {
    const bool deleteOriginals = request.mask & HDRIBracketingDeleteOriginalFiles;
    PreparedRun run;
    for (const QString& source : request.paths) {
        if (m_cancelRequested) {
            run.cancelled = true;
            return run;
        }
        const QString extension = pathExtension(source);
        QString prepared;
        if (isCopiedExtension(extension)) {
            prepared = temporaryPathWithExtension(extension);
            if (deleteOriginals)
                linkOrCopy(source, prepared);
            else
                QFile::copy(source, prepared);
        } else {
            prepared = temporaryPathWithExtension(QStringLiteral("jpg"));
            convertToJpeg(source, prepared);
        }
        run.sourcePaths.append(prepared);
        if (deleteOriginals)
            run.originals.append(source);
    }
    run.cancelled = m_cancelRequested;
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
    m_originals = run.originals;
    if (run.cancelled || m_cancelRequested) {
        endRun(kStatusCancelled);
        return;
    }
    setTemporaryPath(run.temporaryPath);
    setDestinationPath(run.destinationPath);
    setOptions(run.options);

    auto* process = new QProcess(this);
    process->setProgram(m_path);
    // The tool ends with this process, also when it is killed: a tool left running
    // would merge for nobody. The launching (main) thread lives as long as the
    // process; a parent gone before the request took effect is caught by its pid.
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(kStatusFailure);
    });
    process->setArguments(run.arguments);
    // Standard error is the tool's reporting channel: read as it comes (so a
    // full pipe never stalls the tool), and only its tail is kept, for the
    // reason of a failure. Its standard output carries nothing.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    m_toolOutput.clear();
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        appendToolOutput(m_toolOutput, process->readAllStandardError());
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
                taskDidTerminate(process,
                                 terminationStatus(exitCode, exitStatus, m_cancelRequested));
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
    appendToolOutput(m_toolOutput, process->readAllStandardError());
    process->disconnect(this);
    process->deleteLater();
    setTask(nullptr);
    endRun(status);
}

void HDRIBracketing::deletePreparedInputs() {
    for (const QString& prepared : std::as_const(m_sourcePaths))
        QFile::remove(prepared);
    setSourcePaths(QStringList());
}

void HDRIBracketing::endRun(int status) {
    m_resultMoveError.clear();
    const QByteArray toolOutput = std::exchange(m_toolOutput, QByteArray());
    deletePreparedInputs();
    const QStringList originals = std::exchange(m_originals, QStringList());

    if (status == kStatusCancelled) {
        if (m_delegate && m_delegate->respondsToDidCancelComposite())
            m_delegate->bracketingDidCancelComposite(this);
        return;
    }
    // A file already at the destination is never replaced: the merged image goes to
    // a free name beside it. When it cannot go there either (a full disk on another
    // file system), it goes to the fallback folder, and only when that fails too does
    // the merge fail, leaving no partial file anywhere. (HDRIBracketingHideExtension
    // has no file attribute to set on Linux.)
    if (status == kStatusSuccess && QFileInfo::exists(m_temporaryPath)) {
        const QString destination =
            m_destinationCheck ? m_destinationCheck(m_destinationPath) : m_destinationPath;
        const PictureMove moved = movePicture(m_temporaryPath, destination, m_fallbackFolder);
        if (!moved.path.isEmpty()) {
            if (moved.fellBack)
                m_resultMoveError = moved.error;
            // Only now that the merged file is in place may the originals go.
            for (const QString& original : originals)
                QFile::remove(original);
            if (m_delegate && m_delegate->respondsToDidCompositeFilestoFile())
                m_delegate->bracketingDidCompositeFilestoFile(this, moved.path, m_options);
            return;
        }
        qCWarning(lcBracketing).noquote()
            << "Could not move the merged image to" << m_destinationPath << "-" << moved.error;
    }
    // Any other status ends the run without a report.
    if (status != kStatusSuccess && status != kStatusFailure && status != kStatusNotStarted &&
        status != kStatusKilled)
        return;
    m_toolMessage = toolReport(toolOutput);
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
