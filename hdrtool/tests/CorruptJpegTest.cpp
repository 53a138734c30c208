// JPEG exposures whose entropy-coded data is damaged. libjpeg decodes past
// such damage with only a warning, and a merge of the garbage it gives is a
// wrong image; each decode path must refuse the file instead, naming it.

#include "HDRBuilder.h"
#include "HdrMerge.h"
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "JpegReader.h"
#include "ProgressiveJpeg.h"
#include "ResponseSolve.h"
#include "SyntheticBracket.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace lumenforge;
using namespace lumenforge::testing;
namespace fs = std::filesystem;

namespace {

// Offset of the first byte of entropy-coded data: just past the SOS segment.
size_t scanStart(const std::vector<uint8_t>& bytes) {
    for (size_t i = 2; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            return i + 2 + ((size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
    }
    return 0;
}

// Moves every AC Huffman table's symbols one place round: each code now
// decodes to its neighbour's run and size, as a bit error in the table would.
void rotateAcSymbols(std::vector<uint8_t>& bytes) {
    const size_t scan = scanStart(bytes);
    for (size_t i = 2; i + 3 < scan; ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xC4)
            continue;
        const size_t end = i + 2 + ((size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
        for (size_t t = i + 4; t + 17 <= end;) {
            size_t count = 0;
            for (int k = 1; k <= 16; ++k)
                count += bytes[t + k];
            if (bytes[t] >> 4 == 1 && count > 1)
                std::rotate(bytes.begin() + t + 17, bytes.begin() + t + 18,
                            bytes.begin() + t + 17 + count);
            t += 17 + count;
        }
        i = end - 1;
    }
}

// Inserts 400 bytes of noise (no marker among them) a third into the scan.
void insertGarbage(std::vector<uint8_t>& bytes) {
    const size_t scan = scanStart(bytes);
    std::vector<uint8_t> noise(400);
    uint32_t state = 12345;
    for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16) & 0x7F;
    }
    const size_t at = scan + (bytes.size() - scan) / 3;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
}

void truncateScan(std::vector<uint8_t>& bytes) {
    const size_t scan = scanStart(bytes);
    bytes.resize(scan + (bytes.size() - scan) / 2);
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* detail; // in the reader's message
};

const Damage kDamages[] = {
    {"rotatedAcSymbols", rotateAcSymbols, "Corrupt JPEG data"},
    {"garbageInScan", insertGarbage, "Corrupt JPEG data"},
    {"truncatedScan", truncateScan, "Truncated file"},
};

void damageFile(const std::string& path, const Damage& damage) {
    std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_GT(scanStart(bytes), 0u) << path;
    const std::vector<uint8_t> before = bytes;
    damage.apply(bytes);
    ASSERT_NE(bytes, before) << damage.name;
    writeBytes(path, bytes);
}

// Decodes path whole through the image cache, as the analysis does.
bool decodesWhole(const std::string& path) {
    CachedImage image;
    return image.open(path) && image.loadPixels() != nullptr;
}

// Decodes path a band at a time to its end, as the streamed merge does.
bool decodesStreamed(const std::string& path, int width, int height) {
    JpegRowStreamPtr stream = openJpegRowStream(path, width, height);
    if (!stream)
        return false;
    std::vector<uint8_t> band(static_cast<size_t>(width) * 3 * 16);
    std::vector<uint8_t*> rows(16);
    for (int y = 0; y < height; y += 16) {
        const int count = std::min(16, height - y);
        for (int r = 0; r < count; ++r)
            rows[static_cast<size_t>(r)] = band.data() + static_cast<size_t>(r) * width * 3;
        if (!readJpegRows(*stream, y, rows.data(), count))
            return false;
    }
    return finishJpegRowStream(*stream);
}

class CorruptJpegTest : public ::testing::Test {
protected:
    // Three exposures of 128 x 96, one stop apart.
    Bracket bracket(int exposures = 3) {
        BracketSpec spec;
        spec.exposures = exposures;
        spec.stopsApart = 1;
        Bracket b;
        EXPECT_TRUE(writeBracket(spec, m_dir.path(), b));
        return b;
    }

    TempDir m_dir;
};

TEST_F(CorruptJpegTest, EveryDecodePathRefusesDamagedDataNamingTheFile) {
    const Bracket b = bracket();
    const std::string& sound = b.paths[1];
    EXPECT_TRUE(decodesWhole(sound));
    EXPECT_TRUE(decodesStreamed(sound, 128, 96));

    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        const std::string path = m_dir.file(std::string(damage.name) + ".jpg");
        writeBytes(path, readBytes(sound));
        damageFile(path, damage);
        dropCachedPixels();

        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(decodesWhole(path));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(damage.detail), std::string::npos) << err;

        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(decodesStreamed(path, 128, 96));
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(damage.detail), std::string::npos) << err;
    }
}

// Damaged before the run: the analysis refuses it.
TEST_F(CorruptJpegTest, ToolRefusesABracketWithOneDamagedExposure) {
    const Bracket b = bracket(5);
    const std::vector<uint8_t> original = readBytes(b.paths[3]);
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        writeBytes(b.paths[3], original);
        damageFile(b.paths[3], damage);
        const std::string out = m_dir.file("out.exr");
        std::vector<std::string> args = {"-o", out};
        args.insert(args.end(), b.paths.begin(), b.paths.end());
        const RunResult r = runTool(args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(b.paths[3] + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(">data: Failure generating HDR image\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Damaged between the analysis and the merge: the merge decodes the file again
// and must refuse it on the streamed path and on the whole-exposure path.
TEST_F(CorruptJpegTest, MergeRefusesAFileDamagedAfterTheAnalysis) {
    struct Path {
        const char* name;
        bool ghosts; // ghost removal holds whole exposures instead of streaming
    };
    const size_t savedBudget = cacheBudget();
    for (const Path& mergePath : {Path{"streamed", false}, Path{"whole", true}}) {
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(mergePath.name) + " " + damage.name);
            TempDir dir;
            BracketSpec spec;
            spec.exposures = 3;
            Bracket b;
            ASSERT_TRUE(writeBracket(spec, dir.path(), b));
            // Nothing stays decoded: the merge must read the files again.
            setCacheBudget(0);
            HDRBuilder builder;
            for (const std::string& p : b.paths) {
                builder.resetSolution(HDR_RESPONSE | HDR_EXPOSURES | HDR_ALIGN);
                ASSERT_TRUE(builder.slots[builder.nipi++].image->open(p));
            }
            if (mergePath.ghosts)
                builder.request |= HDR_GHOSTS;
            std::srand(1);
            ASSERT_TRUE(solveHDR(builder));
            damageFile(b.paths[1], damage);

            Image out;
            out.type = &kPixelRGBFloat;
            out.width = builder.slots[2].width();
            out.height = builder.slots[2].height();
            ::testing::internal::CaptureStderr();
            EXPECT_FALSE(buildHDRImage(builder, &out));
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find(b.paths[1] + ": "), std::string::npos) << err;
            EXPECT_NE(err.find(damage.detail), std::string::npos) << err;
            EXPECT_TRUE(out.pixels.empty());
            setCacheBudget(savedBudget);
        }
    }
}

// A progressive exposure is decoded through a baseline copy of its
// coefficients; damage must still refuse it with its name, as the plain decode
// of the file does, and never leave a copy of what libjpeg guessed.
TEST_F(CorruptJpegTest, DamagedProgressiveExposureIsRefusedNamingTheFile) {
    const Bracket b = bracket();
    const std::string sound = m_dir.file("progressive.jpg");
    ASSERT_TRUE(writeProgressiveCopy(b.paths[1], sound));
    {
        CachedImage image;
        ASSERT_TRUE(image.open(sound));
        EXPECT_NE(image.loadPixels(), nullptr);
        EXPECT_NE(image.jpegBaselineCopy(), nullptr);
    }
    // The AC tables of a progressive file come after its first scan, out of
    // the reach of rotateAcSymbols.
    for (const Damage& damage : {kDamages[1], kDamages[2]}) {
        SCOPED_TRACE(damage.name);
        const std::string path = m_dir.file(std::string("progressive-") + damage.name + ".jpg");
        writeBytes(path, readBytes(sound));
        damageFile(path, damage);
        dropCachedPixels();

        CachedImage image;
        ASSERT_TRUE(image.open(path));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(image.loadPixels(), nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(damage.detail), std::string::npos) << err;
        EXPECT_EQ(image.jpegBaselineCopy(), nullptr);
    }
}

} // namespace
