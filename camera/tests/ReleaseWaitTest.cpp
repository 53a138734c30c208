// The wait a release allows, derived from the shutter speed: long exposures and their noise
// reduction are waited for, Bulb has no fixed limit, and a short exposure keeps the margin.
#include "ReleaseWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using camera::ShutterTime;

namespace {

struct SpeedCase {
    const char* text;
    ShutterTime::Kind kind;
    double seconds;
};

TEST(ReleaseWait, ShutterSpeedsAsCamerasWriteThem) {
    const SpeedCase cases[] = {
        {"1/250", ShutterTime::Kind::Timed, 0.004}, {"1/4000", ShutterTime::Kind::Timed, 0.00025},
        {"0.3", ShutterTime::Kind::Timed, 0.3},     {"30", ShutterTime::Kind::Timed, 30},
        {"2.5s", ShutterTime::Kind::Timed, 2.5},    {"30.0000s", ShutterTime::Kind::Timed, 30},
        {"30\"", ShutterTime::Kind::Timed, 30},     {"1/250 sec", ShutterTime::Kind::Timed, 0.004},
        {" 15 ", ShutterTime::Kind::Timed, 15},     {"Bulb", ShutterTime::Kind::Open, 0},
        {"BULB", ShutterTime::Kind::Open, 0},       {"Time", ShutterTime::Kind::Open, 0},
        {"", ShutterTime::Kind::Unknown, 0},        {"--", ShutterTime::Kind::Unknown, 0},
        {"x 200", ShutterTime::Kind::Unknown, 0},   {"1/0", ShutterTime::Kind::Unknown, 0},
        {"-5", ShutterTime::Kind::Unknown, 0},      {"Hi", ShutterTime::Kind::Unknown, 0},
    };
    for (const SpeedCase& c : cases) {
        const ShutterTime t = camera::shutterTime(c.text);
        EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(t.seconds, c.seconds) << '"' << c.text << '"';
    }
}

struct LimitCase {
    const char* name;
    ShutterTime shutter;
    bool noiseReduction;
    std::optional<std::chrono::milliseconds> limit;
};

TEST(ReleaseWait, LimitCoversTheExposureItsNoiseReductionAndTheMargin) {
    const auto timed = [](double s) { return ShutterTime{ShutterTime::Kind::Timed, s}; };
    const LimitCase cases[] = {
        {"short exposure keeps the margin", timed(0.004), true, 45'008ms},
        {"30 s", timed(30), false, 75s},
        // Long-exposure noise reduction doubles the time the body is busy.
        {"30 s with noise reduction", timed(30), true, 105s},
        {"unknown speed counts as the longest timed one", ShutterTime{}, true, 105s},
        {"Bulb has no fixed limit", ShutterTime{ShutterTime::Kind::Open, 0}, true, std::nullopt},
        {"Bulb without noise reduction neither", ShutterTime{ShutterTime::Kind::Open, 0}, false,
         std::nullopt},
        {"a wild time stays bounded", timed(1e12), false, 45s + 3600s},
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(camera::releaseWaitLimit(c.shutter, c.noiseReduction), c.limit) << c.name;
    // The case that used to fail: 30 s with noise reduction keeps the body busy about 60 s.
    EXPECT_GT(*camera::releaseWaitLimit(camera::shutterTime("30"), true), 60s);
}

} // namespace
