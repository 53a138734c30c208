#pragma once
// The HDR compositor: merges a series of differently exposed image files into
// one high-dynamic-range file by running the Lumenforge tool over them.
//
// A request is checked on the caller's thread; the inputs are then copied,
// linked or converted into the compositor's private temporary folder on a
// background thread of their own, the tool is launched from the main thread,
// and when it ends the prepared inputs are deleted, the result is moved to the
// destination and the delegate hears whether the merge succeeded, failed or
// was cancelled.
//
// The folder never holds the only copy of a picture: with
// HDRIBracketingDeleteOriginalFiles the originals stay where they are until the
// merged file is in place, and are deleted only then. A failed, cancelled or
// killed run leaves every source file as it was. The merged image takes the move
// of every picture: to its destination, a free name beside it when that is taken,
// else the fallback folder.
//
// Threads: the object lives on the main thread; every property is read and
// written there only, and every delegate call is made there. The compositor
// holds one run at a time; a caller must not send a new request while a run is
// being prepared or its tool runs.

#include "CompositeRequest.h"
#include "HDRIBracketingDelegate.h"
#include "HDRIBracketingOptions.h"
#include "ProcessTemporaryFolder.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QThread;

namespace tonalith {

class HDRIBracketing : public QObject {
    Q_OBJECT
    // Full path of the tool.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The running tool process; null when none runs. Owned by the compositor.
    Q_PROPERTY(QProcess* task READ task NOTIFY taskChanged)
    // The compositor's own private temporary folder, ending with '/'; fixed for
    // the object's life (a new one per compositor, inside the user's
    // "Tonalith.framework" folder).
    Q_PROPERTY(QString temporaryDirectory READ temporaryDirectory CONSTANT)
    // Where the tool writes its result; kept after the run.
    Q_PROPERTY(
        QString temporaryPath READ temporaryPath WRITE setTemporaryPath NOTIFY temporaryPathChanged)
    // The prepared inputs of the current run; emptied when the run ends.
    Q_PROPERTY(
        QStringList sourcePaths READ sourcePaths WRITE setSourcePaths NOTIFY sourcePathsChanged)
    // Where the result goes; kept after the run.
    Q_PROPERTY(QString destinationPath READ destinationPath WRITE setDestinationPath NOTIFY
                   destinationPathChanged)
    // The HDRIBracketingOptions of the current run; kept after the run.
    Q_PROPERTY(uint options READ options WRITE setOptions NOTIFY optionsChanged)

public:
    // Finds the tool, makes its own temporary folder and removes the folders
    // that compositors of ended processes left behind (they hold only copies).
    explicit HDRIBracketing(QObject* parent = nullptr);
    // Waits for a preparation in progress (its tool is then not launched),
    // ends a tool that still runs and removes the temporary folder.
    ~HDRIBracketing() override;

    HDRIBracketing(const HDRIBracketing&) = delete;
    HDRIBracketing& operator=(const HDRIBracketing&) = delete;

    // Checks the request (both given, at least two sources, every source
    // exists, the destination's extension is exactly "tiff", "tif", "exr",
    // "jpg" or "hdr") and starts the run in the background. False, with
    // nothing started and no delegate call, when a check fails.
    bool compositeFiles(const QStringList& sources, const QString& destination,
                        HDRIBracketingOptions options);

    // Cancels the run at whatever stage it is: a preparation stops before its
    // next input and launches nothing, a running tool is ended with SIGTERM. The
    // run then ends with bracketingDidCancelComposite. Nothing when no run is in
    // progress.
    void cancel();

    // A new file name in the temporary folder: a fresh UUID and extension.
    // Thread-safe.
    QString temporaryPathWithExtension(const QString& extension) const;

    // Where the merged image goes when it cannot be put at its destination or beside
    // it (no room, no access), so that a merge that succeeded is never lost. Read when
    // a run ends; empty (the default): nowhere else, the run then fails.
    QString fallbackFolder() const { return m_fallbackFolder; }
    void setFallbackFolder(const QString& folder) { m_fallbackFolder = folder; }
    // Asked when a run has succeeded for where its merged image goes at that moment,
    // given the destination of the request (a folder chosen then may have gone since);
    // unset: the destination itself. Main thread.
    using DestinationCheck = std::function<QString(const QString& destination)>;
    void setDestinationCheck(DestinationCheck check) { m_destinationCheck = std::move(check); }
    // Why the last merged image is not at or beside its destination but in the
    // fallback folder; empty when it is where it was asked to be. Main thread.
    QString resultMoveError() const { return m_resultMoveError; }

    // What the tool said about the last run that failed: its last message lines
    // (toolReport()), for the user to read why; empty after any other end, when a
    // new request comes, or when the tool said nothing. Main thread.
    QString toolMessage() const { return m_toolMessage; }

    // Not owned; must outlive the compositor or be cleared first.
    HDRIBracketingDelegate* delegate() const { return m_delegate; }
    void setDelegate(HDRIBracketingDelegate* delegate) { m_delegate = delegate; }

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QProcess* task() const { return m_task; }
    QString temporaryDirectory() const { return m_temporaryDirectory; }
    QString temporaryPath() const { return m_temporaryPath; }
    void setTemporaryPath(const QString& temporaryPath);
    QStringList sourcePaths() const { return m_sourcePaths; }
    void setSourcePaths(const QStringList& sourcePaths);
    QString destinationPath() const { return m_destinationPath; }
    void setDestinationPath(const QString& destinationPath);
    uint options() const { return m_options; }
    void setOptions(uint options);

signals:
    void pathChanged();
    void taskChanged();
    void temporaryPathChanged();
    void sourcePathsChanged();
    void destinationPathChanged();
    void optionsChanged();

private:
    struct PreparedRun {
        QStringList sourcePaths;
        QString temporaryPath;
        QString destinationPath;
        HDRIBracketingOptions options = 0;
        QStringList arguments;
        // The sources to delete once the merged file is in place.
        QStringList originals;
        bool cancelled = false;
    };

    // Background thread: copies, moves or converts the inputs, then has the
    // main thread launch the tool and waits until it has.
    void compositeFilestoFileOptions(const CompositeRequest& request);
    PreparedRun prepareInputs(const CompositeRequest& request) const;
    void handOff(PreparedRun run);

    // Main thread.
    void launch(const PreparedRun& run);
    void taskDidTerminate(QProcess* process, int status);
    void endRun(int status);
    void deletePreparedInputs();
    void setTask(QProcess* task);

    QString m_path;
    QProcess* m_task = nullptr;
    ProcessTemporaryFolder m_folder;
    const QString m_temporaryDirectory;
    QString m_temporaryPath;
    QStringList m_sourcePaths;
    QString m_destinationPath;
    HDRIBracketingDelegate* m_delegate = nullptr;
    uint m_options = 0;
    // The originals of the current run, deleted after a success.
    QStringList m_originals;
    QString m_fallbackFolder;
    DestinationCheck m_destinationCheck;
    QString m_resultMoveError;
    // The tail of the running tool's standard error, and what it said about the
    // last failed run.
    QByteArray m_toolOutput;
    QString m_toolMessage;
    // Set by cancel() on the main thread, read by the preparation thread.
    std::atomic<bool> m_cancelRequested{false};

    // Preparation threads still running or not yet reaped (main thread).
    QList<QThread*> m_preparations;
    // Shared with the preparation threads: set by the destructor, after which
    // no thread may ask for a launch. Guarded by m_handOffMutex.
    QMutex m_handOffMutex;
    bool m_closing = false;
};

} // namespace tonalith
