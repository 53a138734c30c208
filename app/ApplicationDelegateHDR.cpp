// The HDR hand-off of the application delegate: the end of a bracketing series, the
// merge of its shots by the compositor, and the compositor's answers.

#include "ApplicationDelegate.h"

#include "ApplicationDefaults.h"
#include "BracketingProgressSheet.h"
#include "CompositingProgressSheet.h"
#include "FileNaming.h"
#include "HighDynamicRangeOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

namespace glimmerbox {

namespace {
Q_LOGGING_CATEGORY(lcHDR, "glimmerbox.hdr")

QString key(const char* name) {
    return QLatin1String(name);
}

QString bracketSuffix(qsizetype position) {
    return QStringLiteral("BKT%1").arg(position + 1, 2, 10, QLatin1Char('0'));
}

// Another program may take the chosen name before the move; a new one is then chosen,
// a bounded number of times.
constexpr int kNameAttempts = 16;
} // namespace

void ApplicationDelegate::controlDidFinishBracketing(NikonControl*) {
    makeSheets();
    m_saver->setDoBracketing(false);
    const Series series{quint64(m_defaults.value(key(kSaveIndexKey)).toULongLong()),
                        m_saver->filenames()};
    const bool createHDR = m_defaults.boolForKey(key(kCreateHighDynamicRangeImageKey));
    // While a merge runs the compositor takes no second request (its sheet keeps the
    // capture actions away; this covers a series started otherwise).
    const bool merge = createHDR && series.files.size() >= 2 && !m_compositing;
    endSheet(m_bracketingProgressSheet,
             merge ? SheetReturnBracketingDoneCompositing : SheetReturnBracketingDone);

    if (createHDR && series.files.size() < 2) {
        showAlert(tr("HDRI creation failed"),
                  tr("You have to take at least two images for HDRI creation."));
        keepBracketFiles(series);
    } else if (createHDR && !merge) {
        qCWarning(lcHDR) << "A bracketing series ended while a merge ran; it is not merged";
        keepBracketFiles(series);
    } else if (merge) {
        const HighDynamicRangeOutput output =
            highDynamicRangeOutput(m_defaults.integerForKey(key(kHighDynamicRangeImageFormatKey)),
                                   m_defaults.boolForKey(key(kAutomaticallyAlignImagesKey)),
                                   m_defaults.boolForKey(key(kHideExtensionKey)),
                                   m_defaults.boolForKey(key(kDeleteOriginalFilesKey)));
        const QString destination =
            m_saver->pathForImageWithIndex(series.number, QString(), output.extension, false);
        if (m_compositor->compositeFiles(series.files, destination, output.options)) {
            m_mergingSeries = series;
            setCompositing(true);
        } else {
            // Refused (a shot missing, an unknown format): nothing will answer, so the
            // merge ends here as failed and its shots are kept.
            qCWarning(lcHDR).noquote() << "The compositor refused to merge into" << destination;
            keepBracketFiles(series);
            endSheet(m_compositingProgressSheet, SheetReturnCompositingFailed);
        }
    }

    m_saver->clearFilenames();
    m_defaults.setValue(key(kSaveIndexKey), series.number + 1);
}

void ApplicationDelegate::bracketingDidCompositeFilestoFile(tonalith::HDRIBracketing*,
                                                            const QString& destination,
                                                            tonalith::HDRIBracketingOptions) {
    setCompositing(false);
    m_mergingSeries = {};
    endSheet(m_compositingProgressSheet, SheetReturnCompositingDone);
    if (m_defaults.boolForKey(key(kDisplayAfterCaptureKey)))
        setFilePath(destination);
}

void ApplicationDelegate::bracketingDidNotCompositeFilestoFile(tonalith::HDRIBracketing*,
                                                               const QString&,
                                                               tonalith::HDRIBracketingOptions) {
    setCompositing(false);
    keepBracketFiles(std::exchange(m_mergingSeries, {}));
    endSheet(m_compositingProgressSheet, SheetReturnCompositingFailed);
}

void ApplicationDelegate::bracketingDidCancelComposite(tonalith::HDRIBracketing*) {
    setCompositing(false);
    keepBracketFiles(std::exchange(m_mergingSeries, {}));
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

// Shots of a series that are not merged must not stay behind in the temporary folder,
// which goes at termination: each still there moves to the save folder, under the name
// it would have been saved under, with the JPEG file of a RAW+JPEG shot beside it.
void ApplicationDelegate::keepBracketFiles(const Series& series) {
    const QString temporaryFolder = QDir(m_temporaryDirectory).absolutePath() + QLatin1Char('/');
    for (qsizetype i = 0; i < series.files.size(); ++i) {
        const QFileInfo shot(series.files[i]);
        if (!shot.absoluteFilePath().startsWith(temporaryFolder))
            continue;
        const QString suffix = bracketSuffix(i);
        if (shot.exists())
            moveIntoSaveFolder(shot.absoluteFilePath(), series.number, suffix);
        if (shot.suffix() == QLatin1String("nef")) {
            const QString jpeg = shot.absolutePath() + QLatin1Char('/') + shot.completeBaseName() +
                                 QStringLiteral(".jpg");
            if (QFileInfo::exists(jpeg))
                moveIntoSaveFolder(jpeg, series.number, suffix);
        }
    }
}

void ApplicationDelegate::moveIntoSaveFolder(const QString& path, quint64 number,
                                             const QString& suffix) {
    const QString extension = QFileInfo(path).suffix();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString finalPath = m_saver->pathForImageWithIndex(number, suffix, extension, false);
        // rename() never replaces a file; it fails when the name was taken meanwhile.
        if (QFile::rename(path, finalPath))
            return;
        if (!pathIsTaken(finalPath))
            break;
    }
    qCCritical(lcHDR).noquote() << "Could not move" << path << "into the save folder";
}

} // namespace glimmerbox
