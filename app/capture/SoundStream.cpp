/*
 * Serves a PcmSound as an endless read-only stream. play() and stop() only move the byte position
 * and the sounding flag. Each readData() copies samples from that position, wrapping when looping,
 * and pads the rest with silence.
 */
#include "SoundStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace glimmerbox {

SoundStream::SoundStream(PcmSound sound, QObject* parent)
    : QIODevice(parent), m_sound(std::move(sound)) {}

void SoundStream::play() {
    m_position = 0;
    m_sounding = !m_sound.samples.isEmpty();
}

void SoundStream::stop() {
    m_sounding = false;
    m_position = 0;
}

qint64 SoundStream::bytesAvailable() const {
    // Reports int's maximum rounded down to whole frames, plus what QIODevice buffers. With 4-byte
    // frames that is 2147483644, so a pulling output never sees the stream drained.
    const qint64 frame = std::max(1, m_sound.bytesPerFrame());
    return std::numeric_limits<int>::max() / frame * frame + QIODevice::bytesAvailable();
}

qint64 SoundStream::readData(char* data, qint64 maxSize) {
    const qint64 frame = m_sound.bytesPerFrame();
    if (frame <= 0)
        return 0;
    const qint64 wanted = maxSize / frame * frame;
    const qint64 total = m_sound.samples.size();
    qint64 filled = 0;
    while (filled < wanted && m_sounding) {
        const qint64 n = std::min(wanted - filled, total - m_position);
        std::memcpy(data + filled, m_sound.samples.constData() + m_position, size_t(n));
        filled += n;
        m_position += n;
        if (m_position == total) {
            m_position = 0;
            m_sounding = m_loops;
        }
    }
    // Unsigned 8-bit silence is the midpoint 0x80; the signed and float types are silent at zero
    // bytes.
    const char silence = m_sound.sampleType == PcmSound::SampleType::UInt8 ? char(0x80) : 0;
    std::memset(data + filled, silence, size_t(wanted - filled));
    return wanted;
}

qint64 SoundStream::writeData(const char*, qint64) {
    return -1;
}

} // namespace glimmerbox
