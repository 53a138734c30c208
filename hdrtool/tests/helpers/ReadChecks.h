#pragma once
// Checks shared by the readers' tests.

#include "ImageCache.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <string>

namespace lumenforge::testing {

// Opening path (or, with atLoad, loading its pixels) must fail with a report
// "<path>: <errorClass>: ..." of the given kind on standard error.
inline void expectReadFailure(const std::string& path, const char* errorClass, int kind,
                              bool atLoad) {
    CachedImage image;
    ::testing::internal::CaptureStderr();
    const bool opened = image.open(path);
    const bool loaded = opened && image.loadPixels() != nullptr;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (atLoad) {
        EXPECT_TRUE(opened) << printed;
        EXPECT_FALSE(loaded);
    } else {
        EXPECT_FALSE(opened) << printed;
    }
    const std::string expected = path + ": " + errorClass + ": ";
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one report only: " << printed;
    const char* last = lastMessage(kind);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::string(last).rfind(expected, 0), 0u) << last;
}

} // namespace lumenforge::testing
