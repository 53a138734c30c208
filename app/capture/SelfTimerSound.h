#pragma once
// The sound of the self-timer countdown: played once per second, looped for the last
// seconds before the shot, stopped at the shot.
//
// Main thread only. A sound that could not be loaded plays nothing; the countdown
// then runs silently and nothing else changes.

#include <QObject>
#include <QString>

#include <memory>

class QAudioSink;

namespace glimmerbox {

class SoundStream;

class SelfTimerSound {
public:
    virtual ~SelfTimerSound() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Looping plays the sound again and again from the next play() until stop().
    virtual void setLoops(bool loops) = 0;
    // Gets the output ready ahead of the first play(), which then sounds at once rather
    // than after the audio system has started up. Does nothing by default.
    virtual void prepare() {}
};

// The "SelfTimer" sound built into the program, played through the default audio
// output.
//
// The file is read and decoded once, in the constructor, with no event loop and no
// other thread involved: the sound is ready for the first tick, and nothing of it is
// still in flight when the object goes. prepare() starts the audio system and makes
// the output, not yet running (starting the audio system takes longer than a beep's
// worth of patience: the first beep came well over half a second late); the output
// starts at the first play(), with the beep first in its buffer, and is kept running
// until stop(), playing silence between the beeps, so no later beep waits for a
// stream to open. The output pulls its samples on this (the main) thread.
// With no audio output the countdown is silent, with one log line.
class SelfTimerSoundEffect : public QObject, public SelfTimerSound {
    Q_OBJECT
public:
    static constexpr const char* kResource = ":/glimmerbox/SelfTimer.wav";

    explicit SelfTimerSoundEffect(const QString& path = QLatin1String(kResource),
                                  QObject* parent = nullptr);
    ~SelfTimerSoundEffect() override;

    // False when the file is missing or is no sound this class plays (logged once).
    bool isLoaded() const { return m_stream != nullptr; }
    const SoundStream* stream() const { return m_stream.get(); }
    // An output is running: from the first play() to stop().
    bool isPlaying() const { return m_sink != nullptr && m_sinkStarted; }
    // An output is made, running or ready to: from prepare() or play() to stop().
    bool isPrepared() const { return m_sink != nullptr; }

    void play() override;
    void stop() override;
    void setLoops(bool loops) override;
    void prepare() override;

private:
    // Makes the output for the default device; none when there is no device.
    void makeOutput();
    void openOutput();
    void closeOutput();

    std::unique_ptr<SoundStream> m_stream;
    std::unique_ptr<QAudioSink> m_sink; // pulls from m_stream; goes first
    bool m_sinkStarted = false;
    bool m_reportedNoOutput = false;
};

} // namespace glimmerbox
