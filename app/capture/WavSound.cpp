/*
 * Parses a RIFF WAVE byte array chunk by chunk into a PcmSound. decodeWav walks the chunks after
 * the 12-byte header and keeps the latest format chunk. On the first data chunk it checks that
 * format, copies whole frames and returns. Every rejection goes through fail(), which fills the
 * optional error text and returns nothing. PcmSound's size helpers turn sample type and channel
 * count into bytes per frame.
 */
#include "WavSound.h"

#include <QtEndian>

#include <algorithm>

#include <cstring>

namespace glimmerbox {

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;

quint16 readU16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

quint32 readU32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

// Makes each rejection in decodeWav a single return; a null `error` only skips the message.
std::optional<PcmSound> fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

struct Format {
    quint16 tag = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
};

// Only integer PCM of 8, 16 or 32 bits and 32-bit float are accepted, so 24-bit PCM or 64-bit
// float gives nothing and decodeWav reports the tag and bit depth.
std::optional<PcmSound::SampleType> sampleTypeOf(const Format& format) {
    if (format.tag == kFormatPcm) {
        switch (format.bitsPerSample) {
        case 8:
            return PcmSound::SampleType::UInt8;
        case 16:
            return PcmSound::SampleType::Int16;
        case 32:
            return PcmSound::SampleType::Int32;
        default:
            return std::nullopt;
        }
    }
    if (format.tag == kFormatFloat && format.bitsPerSample == 32)
        return PcmSound::SampleType::Float;
    return std::nullopt;
}

} // namespace

int PcmSound::bytesPerSample() const {
    switch (sampleType) {
    case SampleType::UInt8:
        return 1;
    case SampleType::Int16:
        return 2;
    case SampleType::Int32:
    case SampleType::Float:
        return 4;
    }
    return 0;
}

qint64 PcmSound::frameCount() const {
    const int frame = bytesPerFrame();
    // A zero frame size (no channels) gives zero frames instead of a division by zero.
    return frame > 0 ? samples.size() / frame : 0;
}

std::optional<PcmSound> decodeWav(const QByteArray& bytes, QString* error) {
    const char* data = bytes.constData();
    const qint64 size = bytes.size();
    // Bytes 0-3 must be RIFF and 8-11 WAVE; the RIFF size at 4-7 is not used, and the array's own
    // size bounds every read.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, QStringLiteral("not a WAVE file"));

    std::optional<Format> format;
    qint64 offset = 12;
    // Each chunk needs its 8-byte header (id and little-endian size) inside the array; a shorter
    // trailing fragment ends the walk.
    while (offset + 8 <= size) {
        const char* chunk = data + offset;
        const quint32 chunkSize = readU32(chunk + 4);
        const qint64 bodyStart = offset + 8;
        const qint64 available = size - bodyStart;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Both the size field and the bytes present must cover the 16 fixed bytes: tag at 0,
            // channels at 2, rate at 4, bits per sample at 14.
            if (chunkSize < 16 || available < 16)
                return fail(error, QStringLiteral("format chunk too short"));
            const char* body = chunk + 8;
            Format f;
            f.tag = readU16(body);
            f.channels = readU16(body + 2);
            // Clamps the unsigned rate into int range so a huge value cannot turn negative.
            f.sampleRate = int(std::min<quint32>(readU32(body + 4), 0x7fffffff));
            f.bitsPerSample = readU16(body + 14);
            if (f.tag == kFormatExtensible) {
                // The sub-format's first two bytes are the plain format tag.
                if (chunkSize < 40 || available < 40)
                    return fail(error, QStringLiteral("extensible format chunk too short"));
                f.tag = readU16(body + 24);
            }
            // A later format chunk replaces an earlier one; only the one seen before the data
            // chunk counts.
            format = f;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format)
                return fail(error, QStringLiteral("no format chunk before the samples"));
            const std::optional<PcmSound::SampleType> type = sampleTypeOf(*format);
            if (!type)
                return fail(error, QStringLiteral("unsupported sample format %1 with %2 bits")
                                       .arg(format->tag)
                                       .arg(format->bitsPerSample));
            if (format->channels < 1 || format->channels > kMaxChannels)
                return fail(error,
                            QStringLiteral("unsupported channel count %1").arg(format->channels));
            if (format->sampleRate <= 0)
                return fail(error, QStringLiteral("no sample rate"));
            PcmSound sound;
            sound.sampleType = *type;
            sound.sampleRate = format->sampleRate;
            sound.channels = format->channels;
            const qint64 frame = sound.bytesPerFrame();
            // Truncates to whole frames: 16-bit stereo (4-byte frames) whose size says 1000 but
            // with only 998 bytes left keeps 996.
            const qint64 length = std::min<qint64>(chunkSize, available) / frame * frame;
            if (length == 0)
                return fail(error, QStringLiteral("no samples"));
            sound.samples = QByteArray(chunk + 8, length);
            return sound;
        }
        // Chunks are padded to an even length.
        offset = bodyStart + qint64(chunkSize) + (chunkSize & 1);
    }
    return fail(error, QStringLiteral("no samples"));
}

} // namespace glimmerbox
