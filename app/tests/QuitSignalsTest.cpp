#include "QuitSignals.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace glimmerbox;

namespace {

TEST(QuitSignalsTest, TermAndIntBecomeAQuitRequest) {
    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.isInstalled());
    QSignalSpy quit(&quitSignals, &QuitSignals::quitRequested);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        quit.clear();
        ASSERT_EQ(std::raise(signal), 0); // would end the test program without the handler
        ASSERT_TRUE(QTest::qWaitFor([&] { return quit.count() > 0; }, 10000));
        EXPECT_EQ(quit.at(0).at(0).toInt(), signal);
    }
}

} // namespace
