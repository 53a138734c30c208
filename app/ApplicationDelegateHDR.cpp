// The HDR hand-off of the application delegate: the end of a bracketing series, the
// merge of its shots by the compositor, and the compositor's answers.

#include "ApplicationDelegate.h"

#include "ApplicationDefaults.h"
#include "BracketingProgressSheet.h"
#include "CompositingProgressSheet.h"
#include "HighDynamicRangeOutput.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcHDR, "glimmerbox.hdr")

QString key(const char* name) {
    return QLatin1String(name);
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
                        destination);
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
