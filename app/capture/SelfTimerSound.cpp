#include "SelfTimerSound.h"

#include "SoundStream.h"
#include "WavSound.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QLoggingCategory>
#include <QMediaDevices>

namespace glimmerbox {

namespace {

Q_LOGGING_CATEGORY(lcSound, "glimmerbox.sound")

// What the output holds ahead of the stream, so a beep sounds about this late after
// its tick. The output pulls on the main thread; on a busy machine a shorter buffer
// runs dry between pulls, and the beeps come cut or bunched together.
constexpr qint64 kOutputBufferMicroseconds = 250'000;

QAudioFormat audioFormatOf(const PcmSound& sound) {
    QAudioFormat format;
    format.setSampleRate(sound.sampleRate);
    format.setChannelCount(sound.channels);
    switch (sound.sampleType) {
    case PcmSound::SampleType::UInt8:
        format.setSampleFormat(QAudioFormat::UInt8);
        break;
    case PcmSound::SampleType::Int16:
        format.setSampleFormat(QAudioFormat::Int16);
        break;
    case PcmSound::SampleType::Int32:
        format.setSampleFormat(QAudioFormat::Int32);
        break;
    case PcmSound::SampleType::Float:
        format.setSampleFormat(QAudioFormat::Float);
        break;
    }
    return format;
}

} // namespace

SelfTimerSoundEffect::SelfTimerSoundEffect(const QString& path, QObject* parent) : QObject(parent) {
    // A few kilobytes, built into the program: reading it here costs nothing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSound) << "The self-timer sound" << path
                           << "cannot be read:" << file.errorString();
        return;
    }
    QString error;
    std::optional<PcmSound> sound = decodeWav(file.readAll(), &error);
    if (!sound) {
        qCWarning(lcSound) << "The self-timer sound" << path << "cannot be played:" << error;
        return;
    }
    m_stream = std::make_unique<SoundStream>(std::move(*sound));
    m_stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

SelfTimerSoundEffect::~SelfTimerSoundEffect() {
    closeOutput();
}

void SelfTimerSoundEffect::play() {
    if (!m_stream)
        return;
    m_stream->play();
    openOutput();
}

void SelfTimerSoundEffect::stop() {
    if (!m_stream)
        return;
    m_stream->stop();
    closeOutput();
}

void SelfTimerSoundEffect::setLoops(bool loops) {
    if (m_stream)
        m_stream->setLoops(loops);
}

void SelfTimerSoundEffect::prepare() {
    if (m_stream && !m_sink)
        makeOutput();
}

void SelfTimerSoundEffect::makeOutput() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        if (!m_reportedNoOutput)
            qCInfo(lcSound) << "No audio output: the self-timer counts down silently";
        m_reportedNoOutput = true;
        return;
    }
    const QAudioFormat format = audioFormatOf(m_stream->sound());
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->setBufferSize(format.bytesForDuration(kOutputBufferMicroseconds));
    m_sinkStarted = false;
}

void SelfTimerSoundEffect::openOutput() {
    // An output that stopped on its own (the sound server went away) is replaced; one
    // made by prepare() only starts.
    if (m_sink && m_sinkStarted && m_sink->state() != QAudio::StoppedState)
        return;
    if (m_sink && m_sinkStarted)
        closeOutput();
    if (!m_sink)
        makeOutput();
    if (!m_sink)
        return;
    m_sink->start(m_stream.get());
    m_sinkStarted = true;
    if (m_sink->error() != QAudio::NoError) {
        if (!m_reportedNoOutput)
            qCWarning(lcSound) << "The audio output cannot play the self-timer sound, error"
                               << m_sink->error();
        m_reportedNoOutput = true;
        closeOutput();
    }
}

void SelfTimerSoundEffect::closeOutput() {
    if (!m_sink)
        return;
    m_sink->stop();
    m_sink.reset();
    m_sinkStarted = false;
}

} // namespace glimmerbox
