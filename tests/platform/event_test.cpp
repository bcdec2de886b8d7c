#include <gtest/gtest.h>

#include <thread>

#include "platform/event.h"

namespace {

using namespace std::chrono_literals;

TEST(CEvent, AutoResetAndCollapsingSignals)
{
    CEvent event;
    EXPECT_FALSE(event.Wait(0ms));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_FALSE(event.Wait(0ms)); // two signals with nobody waiting were one
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(CEvent, WakesAWaiterOnAnotherThread)
{
    CEvent event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(10s));
    setter.join();
}

} // namespace
