// The display texts that camera control builds from raw camera values.

#include "CameraTexts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

using namespace camera;

TEST(ExposureValueString, FormatsSignWholeAndReducedTwelfths) {
    struct Case {
        double ev;
        const char* expected;
    };
    // 0.04 × 12 = 0.48 rounds to zero, while 1/24 × 12 = 0.5 rounds to one twelfth.
    const Case cases[] = {
        {0.0, "0"},
        {0.04, "0"},
        {-0.04, "0"},         // rounds to zero twelfths: no sign
        {1.0 / 24.0, "1/12"}, // half a twelfth rounds away from zero
        {-1.0 / 24.0, "-1/12"},
        {0.5, "1/2"},
        {-0.5, "-1/2"},
        {0.7, "2/3"},
        {5.0 / 12.0, "5/12"},
        {0.25, "1/4"},
        {0.75, "3/4"},
        {10.0 / 12.0, "5/6"},
        {11.0 / 12.0, "11/12"},
        {7.0 / 12.0, "7/12"},
        {1.0, "1"},
        {-1.3333, "-1 1/3"},
        {2.0, "2"},
        {13.0, "13"},
        {-2.5, "-2 1/2"},
        {3.0 + 11.0 / 12.0, "3 11/12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exposureValueString(c.ev).toStdString(), c.expected) << "ev " << c.ev;
}

// Infinity times twelve fits no integer, so only a non-empty text and the sign of negative
// infinity are required; NaN reads as zero.
TEST(ExposureValueString, NonFiniteValuesDoNotOverflow) {
    EXPECT_EQ(exposureValueString(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_FALSE(exposureValueString(std::numeric_limits<double>::infinity()).isEmpty());
    EXPECT_TRUE(exposureValueString(-std::numeric_limits<double>::infinity()).startsWith('-'));
}

TEST(StatusTexts, FormatTheCameraValues) {
    struct Case {
        QString actual;
        const char* expected;
    };
    // Each text is built when the array is made; the loop below only compares. Focus-mode values
    // outside 0–3 and 16–18 all read "MF".
    const Case cases[] = {
        {exposureText(-1.3333), "Exposure: -1 1/3 EV"},
        {exposureText(0.0), "Exposure: 0 EV"},
        {batteryText(-1), "Battery: Power Supply"},
        {batteryText(100), "Battery: 100%"},
        {batteryText(0), "Battery: 0%"},
        {focusModeText(0), "Focus Mode: MF"},
        {focusModeText(1), "Focus Mode: AF-S"},
        {focusModeText(2), "Focus Mode: AF-C"},
        {focusModeText(3), "Focus Mode: AF-A"},
        {focusModeText(4), "Focus Mode: MF"},
        {focusModeText(15), "Focus Mode: MF"},
        {focusModeText(16), "Focus Mode: AF"},
        {focusModeText(17), "Focus Mode: Macro"},
        {focusModeText(18), "Focus Mode: Infinity"},
        {focusModeText(19), "Focus Mode: MF"},
        {focalLengthText(50.0), "Focal Length: 50 mm"},
        {focalLengthText(17.5), "Focal Length: 17.5 mm"},
        {nameText(QStringLiteral("D90")), "Camera: Nikon D90"},
        {lensText(QStringLiteral("18-55mm f/3.5-5.6")), "Lens: 18-55mm f/3.5-5.6"},
        {shutterText(QStringLiteral("1/250")), "1/250 sec"},
        {shutterText(QStringLiteral("Bulb")), "Bulb"},
        {shutterText(QStringLiteral("Time")), "Time"},
        {shutterText(QStringLiteral("Hi")), "Hi"},
        {shutterText(QStringLiteral("Lo")), "Lo"},
        {apertureText(QStringLiteral("5.6")), "F5.6"},
        {apertureText(QStringLiteral("Lo")), "Lo"},
        {apertureText(QStringLiteral("Hi")), "Hi"},
        {colorTemperatureText(5200), "5200K"},
        {statusLine(kNoLens, kNoFocalLength, kNoFocusMode, kNoExposure),
         "Lens: --     Focal Length: --     Focus Mode: --     Exposure: --"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual.toStdString(), c.expected);
}

TEST(StatusTexts, ExposureCompensationStepsSpanTheRange) {
    // The expected texts fit steps of (2 − (−2)) / (13 − 1) = 1/3 EV: index 1 is −1.667, shown as
    // "-1.7 EV", and index 6 is zero with a plus sign.
    const QStringList texts = exposureCompTexts(-2.0, 2.0, 13);
    ASSERT_EQ(texts.size(), 13);
    EXPECT_EQ(texts.first(), "-2.0 EV");
    EXPECT_EQ(texts[1], "-1.7 EV");
    EXPECT_EQ(texts[6], "+0.0 EV");
    EXPECT_EQ(texts.last(), "+2.0 EV");
    // One step or none has no step width, and the result is an empty list.
    EXPECT_TRUE(exposureCompTexts(-2.0, 2.0, 1).isEmpty());
    EXPECT_TRUE(exposureCompTexts(-2.0, 2.0, 0).isEmpty());
}

TEST(StatusTexts, FixedListsOfWhiteBalanceMeteringAndSize) {
    EXPECT_EQ(lampNames().size(), 7);
    EXPECT_EQ(lampNames().first(), "Sodium-Vapor Lamps");
    EXPECT_EQ(lampNames()[3], "Cool-White Fluorescent");
    EXPECT_EQ(lampNames().last(), "High Temp. Mercury-Vapor");
    EXPECT_EQ(meteringNames(), QStringList({"Matrix", "Center", "Spot"}));
    EXPECT_EQ(imageSizeNames(), QStringList({"L", "M", "S"}));
}

// L, M and S by place only where a place says the size: three sizes, the largest first.
TEST(StatusTexts, ImageSizesAreTheBodysOwnUnlessThreeFromTheLargestDown) {
    // Only the first case, three sizes strictly decreasing, gets L, M and S; the rest keep the
    // camera's own names.
    const struct {
        const char* name;
        QStringList camera;
        QStringList shown;
    } cases[] = {
        {"three, largest first", {"6016x4016", "4512x3008", "3008x2008"}, {"L", "M", "S"}},
        {"smallest first",
         {"640x480", "1920x1280", "6016x4016"},
         {"640x480", "1920x1280", "6016x4016"}},
        {"four sizes",
         {"6016x4016", "4512x3008", "3008x2008", "640x480"},
         {"6016x4016", "4512x3008", "3008x2008", "640x480"}},
        {"two sizes", {"6016x4016", "3008x2008"}, {"6016x4016", "3008x2008"}},
        {"words", {"Large", "Medium", "Small"}, {"Large", "Medium", "Small"}},
        {"equal sizes",
         {"3008x2008", "3008x2008", "640x480"},
         {"3008x2008", "3008x2008", "640x480"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageSizeTexts(c.camera), c.shown) << c.name;
}

TEST(PackedStrings, SplitsAtEveryNul) {
    // sizeof packed is 6 + 6 + 5 = 17, counting the literal's closing NUL, so the count covers
    // "Bulb" and its end.
    const char packed[] = "1/250\0"
                          "1/125\0"
                          "Bulb"; // the literal's own NUL ends "Bulb"
    EXPECT_EQ(unpackStrings(packed, sizeof packed), QStringList({"1/250", "1/125", "Bulb"}));
    // Each NUL ends one string even with nothing before it, so two NULs give two empty strings.
    const char empties[] = {'\0', '\0'};
    EXPECT_EQ(unpackStrings(empties, 2), QStringList({"", ""}));
    // A zero count or a null buffer yields an empty list.
    EXPECT_TRUE(unpackStrings(packed, 0).isEmpty());
    EXPECT_TRUE(unpackStrings(nullptr, 4).isEmpty());
}

TEST(PackedStrings, LastStringWithoutNulIsCutAtTheBufferEnd) {
    // Heap blocks exactly as long as the count, so a read past the end shows up
    // under AddressSanitizer.
    const char text[] = {'1', '/', '8', '\0', 'B', 'u', 'l', 'b'};
    // No NUL follows "Bulb", so the last string has to end at the count of 8 and not at a
    // terminator.
    std::unique_ptr<char[]> block(new char[sizeof text]);
    std::memcpy(block.get(), text, sizeof text);
    EXPECT_EQ(unpackStrings(block.get(), sizeof text), QStringList({"1/8", "Bulb"}));

    std::unique_ptr<char[]> single(new char[3]{'A', 'B', 'C'});
    EXPECT_EQ(unpackStrings(single.get(), 3), QStringList({"ABC"}));
}

TEST(PackedStrings, ModuleStringStopsAtNulOrBufferEnd) {
    std::unique_ptr<char[]> buffer(new char[4]{'D', '9', '0', '0'});
    EXPECT_EQ(moduleString(buffer.get(), 4), "D900");
    // A NUL inside the buffer ends the text there, so "D9" is kept and the byte after it is
    // ignored.
    buffer[2] = '\0';
    EXPECT_EQ(moduleString(buffer.get(), 4), "D9");
}

TEST(LiveViewModel, FromCameraTypeAndModule) {
    struct Case {
        int module;
        std::optional<std::uint32_t> type;
        int current;
        int expected;
    };
    // Listed types map to their model numbers; other types, such as 0x22, 0x23, 0x1F and 0x36,
    // give 0. Module 1 gives 3 for any type, and elsewhere a missing type returns the current
    // number unchanged.
    const Case cases[] = {
        {0, 0x20, -1, 1},          {0, 0x25, -1, 1},  {0, 0x26, -1, 1},  {0, 0x2C, -1, 1},
        {0, 0x2B, -1, 2},          {0, 0x21, -1, 4},  {0, 0x27, -1, 4},  {0, 0x2A, -1, 5},
        {0, 0x31, -1, 6},          {0, 0x29, -1, 7},  {0, 0x2F, -1, 8},  {0, 0x34, -1, 9},
        {0, 0x33, -1, 10},         {0, 0x24, -1, 11}, {0, 0x2D, -1, 11}, {0, 0x2E, -1, 12},
        {0, 0x35, -1, 13},         {0, 0x30, -1, 14}, {0, 0x32, -1, 15}, {0, 0x28, -1, 16},
        {0, 0x22, -1, 0},          {0, 0x23, -1, 0},  {0, 0x1F, -1, 0},  {0, 0x36, -1, 0},
        {1, 0x28, -1, 3},          // module 1 is model 3 whatever its type
        {1, std::nullopt, -1, 3},  //
        {2, std::nullopt, -1, -1}, // an unreadable type keeps the current number
        {2, std::nullopt, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveViewModelIndex(c.module, c.type, c.current), c.expected)
            << "module " << c.module << " type " << (c.type ? int(*c.type) : -1);
}
