// The HDR hand-off of the application delegate: the end of a bracketing series, the
// merge of its shots by the compositor, and the compositor's answers.

#include "ApplicationDelegate.h"

#include "ApplicationDefaults.h"
#include "BracketingProgressSheet.h"
#include "CompositingProgressSheet.h"
#include "HighDynamicRangeOutput.h"
#include "MergeRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

#include <algorithm>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcHDR, "glimmerbox.hdr")

QString key(const char* name) {
    return QLatin1String(name);
}

QList<RecordedPicture> recordedPictures(const QList<ImageSaver::SeriesFile>& files) {
    QList<RecordedPicture> pictures;
    for (const ImageSaver::SeriesFile& file : files)
        pictures.append({file.path, file.finalPath});
    return pictures;
}

} // namespace

// The series took its number when it started; a series end that no start preceded
// takes one now, so that every series end advances the number.
ApplicationDelegate::Series ApplicationDelegate::takeSeries() {
    const std::optional<quint64> number = m_saver->seriesNumber();
    Series series{number ? *number : m_saver->takeImageNumber(), m_saver->filenames(),
                  m_saver->seriesFiles(), false};
    m_saver->clearFilenames();
    return series;
}

void ApplicationDelegate::controlDidFinishBracketing(NikonControl*) {
    makeSheets();
    m_saver->setDoBracketing(false);
    Series series = takeSeries();
    const bool createHDR = m_defaults.boolForKey(key(kCreateHighDynamicRangeImageKey));
    // While a merge runs the compositor takes no second request (its sheet keeps the
    // capture actions away; this covers a series started otherwise).
    const bool merge = createHDR && series.inputs.size() >= 2 && !m_compositing;
    endSheet(m_bracketingProgressSheet,
             merge ? SheetReturnBracketingDoneCompositing : SheetReturnBracketingDone);

    if (createHDR && series.inputs.size() < 2) {
        showAlert(tr("HDRI creation failed"),
                  tr("You have to take at least two images for HDRI creation."));
        finishSeries(series, false);
    } else if (createHDR && !merge) {
        qCWarning(lcHDR) << "A bracketing series ended while a merge ran; it is not merged";
        finishSeries(series, false);
    } else if (merge) {
        const HighDynamicRangeOutput output =
            highDynamicRangeOutput(m_defaults.integerForKey(key(kHighDynamicRangeImageFormatKey)),
                                   m_defaults.boolForKey(key(kAutomaticallyAlignImagesKey)),
                                   m_defaults.boolForKey(key(kHideExtensionKey)),
                                   m_defaults.boolForKey(key(kDeleteOriginalFilesKey)));
        series.deleteOriginals = output.options & tonalith::HDRIBracketingDeleteOriginalFiles;
        const QString destination =
            m_saver->pathForImageWithIndex(series.number, QString(), output.extension, false);
        m_compositor->setFallbackFolder(m_saver->unsavedFolder());
        if (m_compositor->compositeFiles(series.inputs, destination, output.options)) {
            m_mergingSeries = series;
            setCompositing(true);
            noteMergeStarted(m_temporaryDirectory, recordedPictures(series.files));
        } else {
            // Refused (a shot missing, an unknown format): nothing will answer, so the
            // merge ends here as failed and its shots are kept.
            qCWarning(lcHDR).noquote() << "The compositor refused to merge into" << destination;
            finishSeries(series, false);
            endSheet(m_compositingProgressSheet, SheetReturnCompositingFailed);
        }
    } else {
        finishSeries(series, false);
    }
}

void ApplicationDelegate::bracketingDidCompositeFilestoFile(tonalith::HDRIBracketing*,
                                                            const QString& destination,
                                                            tonalith::HDRIBracketingOptions) {
    setCompositing(false);
    finishSeries(std::exchange(m_mergingSeries, {}), true);
    endSheet(m_compositingProgressSheet, SheetReturnCompositingDone);
    // The merge succeeded but its image could not go into the save folder: it is said
    // like every picture that went to the rescue folder instead.
    if (!m_compositor->resultMoveError().isEmpty())
        showSaveFailure(m_compositor->destinationPath(), m_compositor->resultMoveError(),
                        destination, QFileInfo(destination).size());
    if (m_defaults.boolForKey(key(kDisplayAfterCaptureKey)))
        setFilePath(destination);
}

void ApplicationDelegate::bracketingDidNotCompositeFilestoFile(tonalith::HDRIBracketing*,
                                                               const QString&,
                                                               tonalith::HDRIBracketingOptions) {
    setCompositing(false);
    finishSeries(std::exchange(m_mergingSeries, {}), false);
    endSheet(m_compositingProgressSheet, SheetReturnCompositingFailed);
}

void ApplicationDelegate::bracketingDidCancelComposite(tonalith::HDRIBracketing*) {
    setCompositing(false);
    finishSeries(std::exchange(m_mergingSeries, {}), false);
}

void ApplicationDelegate::bracketingSeriesFailed(NikonControlDelegate::CaptureFailure reason) {
    using Failure = NikonControlDelegate::CaptureFailure;
    makeSheets();
    m_saver->setDoBracketing(false);
    const Series series = takeSeries();
    const uint done = m_control ? m_control->bracketingCurrent() : 0;
    const uint count = m_control ? m_control->bracketingCount() : 0;
    const uint failed = std::min(done + 1, std::max(count, 1u));
    endSheet(m_bracketingProgressSheet, SheetReturnBracketingDone);
    // The series took its number, and moved the next one on, when it started (a Reset
    // pressed since stands).
    finishSeries(series, false);

    const qsizetype kept = series.inputs.size();
    const bool createHDR = m_defaults.boolForKey(key(kCreateHighDynamicRangeImageKey));
    QString keptText;
    if (kept == 0)
        keptText = tr("No picture of the series was received.");
    else if (kept == 1)
        keptText = createHDR ? tr("The one picture received was saved but not merged.")
                             : tr("The one picture received was saved.");
    else
        keptText = (createHDR ? tr("The %1 pictures received were saved but not merged.")
                              : tr("The %1 pictures received were saved."))
                       .arg(kept);

    const QString gone =
        tr("The camera was disconnected while it was taking or sending shot %1 of %2 of the "
           "bracketing series, so the series was ended. %3 Connect the camera by USB, switch "
           "it on and then start the series again.")
            .arg(failed)
            .arg(count)
            .arg(keptText);
    const bool away = m_control && !m_control->connected();
    QString title;
    QString message;
    if (reason == Failure::CameraGoneBetweenShots) {
        title = cameraDisconnectedTitle();
        message = tr("The camera was disconnected after shot %1 of %2 of the bracketing series, "
                     "while the series waited for its next shot, so the series was ended. %3 "
                     "Connect the camera by USB, switch it on and then start the series again.")
                      .arg(done)
                      .arg(count)
                      .arg(keptText);
    } else if (reason == Failure::CameraGone || away) {
        title = cameraDisconnectedTitle();
        message = gone;
    } else if (reason == Failure::OutOfFocus) {
        title = tr("Out of focus");
        message = tr("The camera could not focus for shot %1 of %2 of the bracketing series, so "
                     "the series was ended. %3 Reposition the camera or switch off auto focus "
                     "and then start the series again.")
                      .arg(failed)
                      .arg(count)
                      .arg(keptText);
    } else {
        title = tr("Unable to capture");
        message = tr("The camera could not take shot %1 of %2 of the bracketing series, so the "
                     "series was ended. %3 Check the camera settings and then start the series "
                     "again.")
                      .arg(failed)
                      .arg(count)
                      .arg(keptText);
    }
    m_captureAlert = showAlert(title, message);
    // The camera may report its going only after the shot it cut off has failed.
    m_captureAlertIfGone = gone;
    m_captureAlertShown.start();
}

// The tool ended with a status that the compositor reports nothing for (killed by
// another signal): the merge failed.
void ApplicationDelegate::compositingEndedWithoutReport() {
    if (!m_compositing || m_compositor->task())
        return;
    qCWarning(lcHDR) << "The HDR tool ended without a result";
    bracketingDidNotCompositeFilestoFile(m_compositor, m_compositor->destinationPath(),
                                         m_compositor->options());
}

void ApplicationDelegate::setCompositing(bool compositing) {
    if (compositing == m_compositing)
        return;
    m_compositing = compositing;
    emit compositingChanged();
}

// No file of a series stays behind in the temporary folder, which goes at
// termination. A merged series with "DeleteOriginalFiles" leaves none at all: the
// compositor removed its inputs, and the JPEG files of RAW+JPEG shots go here.
void ApplicationDelegate::finishSeries(const Series& series, bool merged) {
    noteMergeEnded(m_temporaryDirectory);
    for (const ImageSaver::SeriesFile& file : series.files) {
        if (!QFileInfo::exists(file.path))
            continue;
        if (file.import) {
            m_saver->queueImport(*file.import);
        } else if (file.mergeOnly) {
            if (merged && series.deleteOriginals)
                QFile::remove(file.path);
            else
                movePictureToSaveFolder(file.path, file.finalPath);
        }
    }
}

} // namespace glimmerbox
