#pragma once
// An endless stream of a sound's samples for an audio output to pull: silence, or
// the sound from its first frame once or again and again. Keeping one output
// pulling from it for a whole countdown lets each beep start without opening a new
// stream.
//
// Owned and read on one thread (the audio output pulls on the thread it lives on).
// Open it unbuffered, so that play() and stop() reach the very next read.

#include "WavSound.h"

#include <QIODevice>

namespace glimmerbox {

class SoundStream : public QIODevice {
public:
    explicit SoundStream(PcmSound sound, QObject* parent = nullptr);

    const PcmSound& sound() const { return m_sound; }

    // The sound from its first frame at the next read, also while it sounds.
    void play();
    // Silence from the next read.
    void stop();
    // Read at the end of the sound: with looping on it starts again at once.
    void setLoops(bool loops) { m_loops = loops; }
    bool loops() const { return m_loops; }
    bool isSounding() const { return m_sounding; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    // Always fills whole frames, up to `maxSize`: the output never runs dry.
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    PcmSound m_sound;
    qint64 m_position = 0; // byte offset into m_sound.samples while sounding
    bool m_sounding = false;
    bool m_loops = false;
};

} // namespace glimmerbox
