// The self-timer's sound: reading WAVE files, the stream an audio output pulls the
// beeps from, and the built-in sound being ready as soon as it is made.

#include "SelfTimerSound.h"
#include "ApplicationDelegate.h"
#include "SoundStream.h"
#include "UserDefaults.h"
#include "WavSound.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

using namespace glimmerbox;

namespace {

// RIFF stores every integer little-endian.
QByteArray u16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray u32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Writes id, size and body, and adds a pad byte after an odd-sized body. declared lets the size
// field lie: chunk("data", kSixBytes, 4000) claims 4000 bytes but carries six.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<quint32> declared = {}) {
    QByteArray out = QByteArray(id, 4) + u32(declared.value_or(quint32(body.size()))) + body;
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

QByteArray fmtBody(quint16 tag, quint16 channels, quint32 rate, quint16 bits) {
    // Block alignment is one frame's size in bytes; for example, 2 channels of 16 bits give 4, so
    // the byte rate at 44100 Hz is 176400.
    const quint16 blockAlign = quint16(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * blockAlign) + u16(blockAlign) +
           u16(bits);
}

// The extensible form: the real format tag opens the sub-format GUID.
QByteArray extensibleFmtBody(quint16 subTag, quint16 channels, quint32 rate, quint16 bits) {
    // The sub-format tag fills the first two GUID bytes, followed by a fixed fourteen-byte tail.
    QByteArray guid = u16(subTag) + QByteArray::fromHex("000000001000800000aa00389b71");
    // Outer tag 0xFFFE, then an extension of 22 bytes: valid bits, a zero channel mask and the
    // GUID.
    return fmtBody(0xFFFE, channels, rate, bits) + u16(22) + u16(bits) + u32(0) + guid;
}

QByteArray riff(const QByteArray& chunks) {
    // The RIFF size counts the "WAVE" tag plus every chunk.
    return QByteArray("RIFF") + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// Six data bytes: three 16-bit mono frames, or one and a half 16-bit stereo frames.
const QByteArray kSixBytes = QByteArray::fromHex("010002000300");

struct DecodedCase {
    const char* name;
    QByteArray file;
    PcmSound::SampleType type;
    int channels;
    int rate;
    QByteArray samples;
};

TEST(WavSoundTest, DecodesUncompressedSamples) {
    using T = PcmSound::SampleType;
    const QByteArray pcm16mono = fmtBody(1, 1, 44100, 16);
    // The odd-sized case pads "abc" and "z" to even sizes, so the decoder must skip the padding to
    // find the next chunk. In the long-data case a stereo 16-bit frame is 4 bytes: of six bytes
    // present, one whole frame (4 bytes) is kept and the last 2 are dropped.
    const std::vector<DecodedCase> cases = {
        {"16-bit mono", riff(chunk("fmt ", pcm16mono) + chunk("data", kSixBytes)), T::Int16, 1,
         44100, kSixBytes},
        {"8-bit stereo", riff(chunk("fmt ", fmtBody(1, 2, 8000, 8)) + chunk("data", kSixBytes)),
         T::UInt8, 2, 8000, kSixBytes},
        {"32-bit float",
         riff(chunk("fmt ", fmtBody(3, 1, 48000, 32)) + chunk("data", kSixBytes + "xy")), T::Float,
         1, 48000, kSixBytes + "xy"},
        {"extensible 16-bit",
         riff(chunk("fmt ", extensibleFmtBody(1, 2, 22050, 16)) + chunk("data", kSixBytes + "xy")),
         T::Int16, 2, 22050, kSixBytes + "xy"},
        {"odd-sized chunks skipped with their padding",
         riff(chunk("LIST", "abc") + chunk("fmt ", pcm16mono) + chunk("fact", "z") +
              chunk("data", kSixBytes)),
         T::Int16, 1, 44100, kSixBytes},
        {"data longer than the file keeps the whole frames there",
         riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", kSixBytes, 4000)), T::Int16,
         2, 44100, kSixBytes.left(4)},
    };
    for (const DecodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::optional<PcmSound> sound = decodeWav(c.file, &error);
        ASSERT_TRUE(sound) << error.toStdString();
        EXPECT_EQ(sound->sampleType, c.type);
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_EQ(sound->sampleRate, c.rate);
        EXPECT_EQ(sound->samples, c.samples);
    }
}

struct RefusedCase {
    const char* name;
    QByteArray file;
    const char* error;
};

TEST(WavSoundTest, RefusesWhatItCannotPlayAndSaysWhy) {
    const QByteArray pcm16mono = fmtBody(1, 1, 44100, 16);
    // Errors must match exactly. The extensible case reports the sub-format tag 2, not 0xFFFE. In
    // the last case, skipping a chunk that claims 0xFFFFFFFF bytes must not land on the data chunk
    // after it, which is why "no samples" is expected.
    const std::vector<RefusedCase> cases = {
        {"not RIFF", QByteArray("RIFX") + u32(4) + "WAVE", "not a WAVE file"},
        {"cut inside the header", QByteArray("RIFF\x10\0\0\0WA", 10), "not a WAVE file"},
        {"format chunk too short", riff(chunk("fmt ", u16(1) + u16(1)) + chunk("data", kSixBytes)),
         "format chunk too short"},
        {"format chunk cut by the end of the file",
         riff(QByteArray("fmt ") + u32(16) + u16(1) + u16(1)), "format chunk too short"},
        {"compressed samples", riff(chunk("fmt ", fmtBody(2, 1, 44100, 4)) + chunk("data", "ab")),
         "unsupported sample format 2 with 4 bits"},
        {"24-bit samples", riff(chunk("fmt ", fmtBody(1, 1, 44100, 24)) + chunk("data", kSixBytes)),
         "unsupported sample format 1 with 24 bits"},
        {"extensible compressed",
         riff(chunk("fmt ", extensibleFmtBody(2, 1, 44100, 16)) + chunk("data", kSixBytes)),
         "unsupported sample format 2 with 16 bits"},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 44100, 16)) + chunk("data", kSixBytes)),
         "unsupported channel count 0"},
        {"no sample rate", riff(chunk("fmt ", fmtBody(1, 1, 0, 16)) + chunk("data", kSixBytes)),
         "no sample rate"},
        {"samples before the format", riff(chunk("data", kSixBytes) + chunk("fmt ", pcm16mono)),
         "no format chunk before the samples"},
        {"empty data", riff(chunk("fmt ", pcm16mono) + chunk("data", {})), "no samples"},
        {"less than one frame", riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", "ab")),
         "no samples"},
        {"no data chunk", riff(chunk("fmt ", pcm16mono)), "no samples"},
        {"chunk claiming 4 GiB before the samples",
         riff(chunk("fmt ", pcm16mono) + chunk("junk", "ab", 0xFFFFFFFF) +
              chunk("data", kSixBytes)),
         "no samples"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(decodeWav(c.file, &error));
        EXPECT_EQ(error, QLatin1String(c.error));
    }
}

// A three-frame mono sound 1, 2, 3.
PcmSound tinySound(PcmSound::SampleType type = PcmSound::SampleType::Int16, int channels = 1) {
    // Each value 1, 2, 3 is repeated once per channel. UInt8 sounds use one byte per sample,
    // others two little-endian bytes. The rate of 8000 plays no part in these checks.
    PcmSound sound;
    sound.sampleType = type;
    sound.channels = channels;
    sound.sampleRate = 8000;
    for (qint16 v : {1, 2, 3})
        for (int c = 0; c < channels; ++c)
            sound.samples += type == PcmSound::SampleType::UInt8 ? QByteArray(1, char(v)) : u16(v);
    return sound;
}

std::vector<int> readFrames(SoundStream& stream, int frames) {
    const int frame = stream.sound().bytesPerFrame();
    // Only the first sample of each frame is decoded, since i steps a whole frame at a time.
    const QByteArray bytes = stream.read(qint64(frames) * frame);
    std::vector<int> values;
    for (qsizetype i = 0; i < bytes.size(); i += frame)
        values.push_back(stream.sound().sampleType == PcmSound::SampleType::UInt8
                             ? int(quint8(bytes[i]))
                             : int(qFromLittleEndian<qint16>(bytes.constData() + i)));
    return values;
}

struct StreamStep {
    enum Action { Read, Play, Stop, LoopOn, LoopOff } action;
    // Expected values are used only by Read steps; their count sets how many frames to read.
    std::vector<int> expected = {};
};

struct StreamCase {
    const char* name;
    std::vector<StreamStep> steps;
};

// What the countdown sends to the output when it plays the built-in sound: a beep
// loud enough to hear, then silence until the next play.
TEST(SelfTimerSoundTest, BuiltInSoundIsABeepThenSilence) {
    QFile file(QLatin1String(SelfTimerSoundEffect::kResource));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::optional<PcmSound> sound = decodeWav(file.readAll());
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->sampleType, PcmSound::SampleType::Int16) << "the peak below reads 16 bits";
    const int rate = sound->sampleRate;
    SoundStream stream(std::move(*sound));
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    // Reads the given number of frames and returns the largest absolute first-channel value. For
    // example, rate/10 frames is a tenth of a second.
    const auto peakOf = [&](int frames) {
        int peak = 0;
        for (int v : readFrames(stream, frames))
            peak = std::max(peak, std::abs(v));
        return peak;
    };
    EXPECT_EQ(peakOf(rate / 10), 0) << "silence before the first play";
    for (int beep = 0; beep < 2; ++beep) {
        SCOPED_TRACE(beep);
        stream.play();
        // A beep of a twentieth of a second or more, at a tenth of full scale or more.
        EXPECT_GT(peakOf(rate / 20), 3276);
        // Over within the second between two ticks.
        peakOf(rate);
        EXPECT_FALSE(stream.isSounding());
        EXPECT_EQ(peakOf(rate / 10), 0);
    }
}

TEST(SoundStreamTest, PlaysTheSoundBetweenSilenceWithoutRunningDry) {
    using S = StreamStep;
    // Every read returns the full number of frames asked for, with silence (0) filling in after
    // the sound. Turning looping off mid-pass lets the current pass finish (2, 3) before the
    // silence.
    const std::vector<StreamCase> cases = {
        {"silence before the first play", {{S::Read, {0, 0, 0, 0}}}},
        {"one play: the sound once, then silence",
         {{S::Play}, {S::Read, {1, 2, 3, 0, 0}}, {S::Read, {0, 0}}}},
        {"a play spread over reads", {{S::Play}, {S::Read, {1}}, {S::Read, {2, 3, 0}}}},
        {"looping repeats until stopped",
         {{S::LoopOn}, {S::Play}, {S::Read, {1, 2, 3, 1, 2, 3, 1}}, {S::Stop}, {S::Read, {0, 0}}}},
        {"looping turned off ends at the end of the sound",
         {{S::LoopOn}, {S::Play}, {S::Read, {1, 2, 3, 1}}, {S::LoopOff}, {S::Read, {2, 3, 0, 0}}}},
        {"a play while sounding starts from the beginning",
         {{S::Play}, {S::Read, {1, 2}}, {S::Play}, {S::Read, {1, 2, 3, 0}}}},
        {"stop cuts the sound at once", {{S::Play}, {S::Read, {1}}, {S::Stop}, {S::Read, {0, 0}}}},
        {"played again after a stop", {{S::Play}, {S::Stop}, {S::Play}, {S::Read, {1, 2, 3, 0}}}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stream for each case, so no play or loop setting carries over.
        SoundStream stream(tinySound());
        ASSERT_TRUE(stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        for (const StreamStep& step : c.steps) {
            switch (step.action) {
            case S::Read:
                EXPECT_EQ(readFrames(stream, int(step.expected.size())), step.expected);
                break;
            case S::Play:
                stream.play();
                break;
            case S::Stop:
                stream.stop();
                break;
            case S::LoopOn:
                stream.setLoops(true);
                break;
            case S::LoopOff:
                stream.setLoops(false);
                break;
            }
        }
    }
}

TEST(SoundStreamTest, ReadsWholeFramesAndUnsignedSilenceIsTheMidpoint) {
    SoundStream stereo(tinySound(PcmSound::SampleType::Int16, 2));
    ASSERT_TRUE(stereo.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    char buffer[7];
    // Seven bytes hold one four-byte frame.
    EXPECT_EQ(stereo.read(buffer, sizeof buffer), 4);

    SoundStream bytes(tinySound(PcmSound::SampleType::UInt8));
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    bytes.play();
    // After the three samples, unsigned 8-bit silence reads as 0x80, not 0.
    EXPECT_EQ(readFrames(bytes, 5), (std::vector<int>{1, 2, 3, 0x80, 0x80}));
}

TEST(SelfTimerSoundTest, BuiltInSoundIsReadyWhenMadeWithNoOutputOpen) {
    // No event loop turns between making the sound and asking: nothing is loading.
    SelfTimerSoundEffect sound;
    ASSERT_TRUE(sound.isLoaded());
    EXPECT_GT(sound.stream()->sound().frameCount(), 0);
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_FALSE(sound.stream()->isSounding());
}

TEST(SelfTimerSoundTest, SoundThatCannotBeLoadedPlaysNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString corrupt = folder.filePath(QStringLiteral("corrupt.wav"));
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Format tag 2 with 4 bits is refused by decodeWav, as the refusal test shows.
    file.write(riff(chunk("fmt ", fmtBody(2, 1, 44100, 4)) + chunk("data", "ab")));
    file.close();
    // A missing file and a corrupt one must both leave the effect unloaded. Every later call must
    // run without starting playback.
    for (const QString& path : {folder.filePath(QStringLiteral("missing.wav")), corrupt}) {
        SCOPED_TRACE(path.toStdString());
        SelfTimerSoundEffect sound(path);
        EXPECT_FALSE(sound.isLoaded());
        sound.setLoops(true);
        sound.play();
        EXPECT_FALSE(sound.isPlaying());
        sound.stop();
        sound.setLoops(false);
    }
}

TEST(SelfTimerSoundTest, DelegateHasItsSoundReadyBeforeTheFirstTick) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The delegate reads its settings from a file inside the temporary folder.
    UserDefaults defaults{root.filePath(QStringLiteral("defaults.ini"))};
    ApplicationDelegate delegate(defaults);
    auto* sound = dynamic_cast<SelfTimerSoundEffect*>(delegate.selfTimerSound());
    ASSERT_NE(sound, nullptr);
    // The sound must already be loaded when the delegate is built, before any countdown can ask
    // for it.
    EXPECT_TRUE(sound->isLoaded());
    EXPECT_FALSE(sound->isPlaying());
}

} // namespace
