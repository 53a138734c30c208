/*
 * These tests cover the pixel cache behind CachedImage. open() reads a file's header, and
 * loadPixels() decodes the pixels or hands back the copy the cache already holds, counting each
 * held image against a shared byte budget set by setCacheBudget(). When the budget is exceeded,
 * the least recently used pixels are dropped, and a later load decodes them again. Weak pointers
 * observe whether the cache still holds an image: one expires only when neither the cache nor any
 * caller keeps the pixels.
 */
#include "ImageCache.h"
#include "ImageFixtures.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lumenforge;
using lumenforge::testing::TempDir;

namespace {

constexpr int kSide = 32;
// This is the decoded size of one test image at one byte per sample: 32 × 32 × 3 = 3072 bytes.
// Budgets below are given in units of it.
constexpr size_t kImageBytes = kSide * kSide * 3;

class ImageCacheTest : public ::testing::Test {
protected:
    // The budget is shared state, so it is saved here and restored in TearDown; otherwise one
    // test's budget would leak into the tests that follow.
    void SetUp() override { m_savedBudget = cacheBudget(); }
    void TearDown() override { setCacheBudget(m_savedBudget); }

    // A JPEG of its own content per name.
    std::string writeImage(const std::string& name, int seed) {
        // Samples are scaled to a quarter and offset by seed × 60, so each seed gives different
        // pixels. For example, seed 2 turns a sample of 200 into 50 + 120 = 170. With seeds 0 to 2
        // the sum stays below 256.
        std::vector<uint8_t> samples = lumenforge::testing::pattern8(kSide, kSide, 3);
        for (uint8_t& s : samples)
            s = static_cast<uint8_t>(s / 4 + seed * 60);
        const std::string path = dir.file(name);
        lumenforge::testing::writeJpeg(path, kSide, kSide, 3, samples);
        return path;
    }

    TempDir dir;

private:
    size_t m_savedBudget = 0;
};

TEST_F(ImageCacheTest, KeepsPixelsWithinTheBudgetAndSharesThem) {
    // A budget of ten images leaves room, so the second load must return the very same shared
    // pointer rather than a fresh decode.
    setCacheBudget(10 * kImageBytes);
    CachedImage image;
    ASSERT_TRUE(image.open(writeImage("a.jpg", 0)));
    std::shared_ptr<const Image> first = image.loadPixels();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(image.loadPixels(), first);
}

TEST_F(ImageCacheTest, DropsTheLeastRecentlyUsedAndDecodesItAgain) {
    // The budget holds two images, so loading a third forces one out.
    setCacheBudget(2 * kImageBytes);
    CachedImage a, b, c;
    ASSERT_TRUE(a.open(writeImage("a.jpg", 0)));
    ASSERT_TRUE(b.open(writeImage("b.jpg", 1)));
    ASSERT_TRUE(c.open(writeImage("c.jpg", 2)));

    // The pixels are copied now so they can be compared with the copy decoded again after
    // eviction.
    const std::vector<uint8_t> aPixels = a.loadPixels()->pixels;
    std::weak_ptr<const Image> aHeld = a.loadPixels();
    std::weak_ptr<const Image> bHeld = b.loadPixels();
    EXPECT_FALSE(aHeld.expired());
    a.loadPixels(); // a is now more recent than b
    // The total exceeds two images, so b goes. Only the cache still holds b, because the caller's
    // shared pointer from its load was a temporary.
    c.loadPixels();
    EXPECT_TRUE(bHeld.expired()) << "the oldest pixels stay held over the budget";
    EXPECT_FALSE(aHeld.expired());

    // Shrinking the budget to one image evicts at once, and a is older than c.
    setCacheBudget(kImageBytes);
    EXPECT_TRUE(aHeld.expired()) << "a smaller budget drops at once";

    std::shared_ptr<const Image> again = a.loadPixels();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pixels, aPixels);
}

TEST_F(ImageCacheTest, ImageLargerThanTheBudgetIsReturnedButNotKept) {
    // With half an image of budget, the pixels go to the caller uncached. Resetting the caller's
    // pointer therefore frees them, and the next load decodes the file again.
    setCacheBudget(kImageBytes / 2);
    CachedImage image;
    ASSERT_TRUE(image.open(writeImage("big.jpg", 1)));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->width, kSide);
    const std::vector<uint8_t> copy = pixels->pixels;
    std::weak_ptr<const Image> held = pixels;
    pixels.reset();
    EXPECT_TRUE(held.expired());
    pixels = image.loadPixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->pixels, copy);
}

TEST_F(ImageCacheTest, ReleaseDropsPixelsButCallersKeepTheirs) {
    setCacheBudget(10 * kImageBytes);
    CachedImage image;
    ASSERT_TRUE(image.open(writeImage("a.jpg", 0)));
    std::shared_ptr<const Image> pixels = image.loadPixels();
    std::weak_ptr<const Image> held = pixels;
    // The second release has nothing left to drop; after it, the image reports the closed state in
    // every accessor.
    image.release();
    image.release();
    EXPECT_FALSE(image.isOpen());
    EXPECT_EQ(image.loadPixels(), nullptr);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.pixelType(), nullptr);
    EXPECT_FALSE(image.record().has(PhotoRecord::kFile));
    // The caller's shared pointer keeps its pixels alive after release, until the caller resets
    // it.
    EXPECT_EQ(pixels->width, kSide);
    pixels.reset();
    EXPECT_TRUE(held.expired());
}

TEST_F(ImageCacheTest, ReopeningReplacesTheImage) {
    setCacheBudget(10 * kImageBytes);
    CachedImage image;
    ASSERT_TRUE(image.open(writeImage("a.jpg", 0)));
    const std::vector<uint8_t> first = image.loadPixels()->pixels;
    // Seed 2 against seed 0 makes the reopened file's pixels differ, so a stale cached copy would
    // fail the check.
    ASSERT_TRUE(image.open(writeImage("b.jpg", 2)));
    EXPECT_EQ(image.record().text(PhotoRecord::kFile), "b.jpg");
    EXPECT_NE(image.loadPixels()->pixels, first);
}

TEST_F(ImageCacheTest, DestroyedImagesLeaveNoPixelsBehind) {
    // The budget fits exactly one image, so b's pixels stay held only if destroying the first
    // image removed its bytes from the cache.
    setCacheBudget(kImageBytes);
    std::weak_ptr<const Image> held;
    {
        CachedImage image;
        ASSERT_TRUE(image.open(writeImage("a.jpg", 0)));
        held = image.loadPixels();
        EXPECT_FALSE(held.expired());
    }
    EXPECT_TRUE(held.expired());
    // The destroyed image's bytes no longer count against the budget.
    CachedImage other;
    ASSERT_TRUE(other.open(writeImage("b.jpg", 1)));
    std::weak_ptr<const Image> otherHeld = other.loadPixels();
    EXPECT_FALSE(otherHeld.expired());
}

// A Radiance header announcing width x height float pixels, with just enough
// data bytes to pass the check of what the data can hold.
std::string writeAnnouncement(const std::string& path, int width, int height) {
    // The header has the magic line, a blank line, then the resolution line with height before
    // width.
    const std::string head =
        "#?RADIANCE\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    // The padding adds 4 bytes per row, for example 36000 bytes for 9000 rows, far less than the
    // announced float pixels.
    bytes.resize(bytes.size() + static_cast<size_t>(height) * 4, 9);
    lumenforge::testing::writeBytes(path, bytes);
    return path;
}

// The limit is max(budget, 1 GiB). At 100 MiB, 20000 × 20000 × 3 × 4 = 4.8e9 bytes exceeds
// 1073741824 and open fails, while 9000 × 9000 × 12 = 9.72e8 fits. Raising the budget to 8 GiB
// (8589934592 bytes) lets the huge file open.
TEST_F(ImageCacheTest, DecodedSizeIsLimitedByTheLargerOfBudgetAndOneGigabyte) {
    // 20000 x 20000 float RGB: 4.8 GB.
    const std::string huge = writeAnnouncement(dir.file("huge.hdr"), 20000, 20000);
    setCacheBudget(size_t{100} << 20);
    CachedImage image;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(image.open(huge));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(huge + ": Out of memory: "), std::string::npos) << printed;
    ASSERT_NE(lastMessage(kMsgMemory), nullptr);

    // 9000 x 9000 float RGB: 972 MB, above the budget but within 1 GiB.
    EXPECT_TRUE(image.open(writeAnnouncement(dir.file("large.hdr"), 9000, 9000)));

    setCacheBudget(size_t{8} << 30);
    EXPECT_TRUE(image.open(huge));
}

} // namespace
