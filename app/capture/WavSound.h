#pragma once
// A short sound held in memory as interleaved PCM samples, and the reader of the
// RIFF WAVE files it comes from. Plain data and a pure function: no audio device,
// no thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimmerbox {

struct PcmSound {
    enum class SampleType { UInt8, Int16, Int32, Float };

    SampleType sampleType = SampleType::Int16;
    int sampleRate = 0; // frames per second
    int channels = 0;
    QByteArray samples; // whole frames, interleaved, little-endian as in the file

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    qint64 frameCount() const;
};

// Reads an uncompressed WAVE file: 8-bit unsigned, 16- or 32-bit signed integer or
// 32-bit float samples, 1 to 8 channels, plain or extensible format chunk. Chunks
// other than "fmt " and "data" are skipped. A data chunk longer than the file keeps
// the whole frames that are there. Anything else gives nothing, and `error` (when
// given) says why.
std::optional<PcmSound> decodeWav(const QByteArray& bytes, QString* error = nullptr);

} // namespace glimmerbox
