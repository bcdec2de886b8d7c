// One port's probe run directly, with a stop request: a probe whose stop
// came before it began opens the port, asks it nothing, and closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "modem/port_probe.h"
#include "sim/phone_simulator.h"
#include "tests/support/dialogue.h"

namespace {

using namespace std::chrono_literals;

TEST(ProbeStop, RequestedBeforeTheProbeLeavesThePortUnasked)
{
    const auto phone = testing_support::StartedPhone();
    CProbeStop stop;
    stop.Request();
    std::optional<ProbeAnswers> answers;
    ProbePort(
        CString(phone->PortPath()), std::chrono::steady_clock::now() + 60s,
        [&answers](ProbeAnswers delivered) { answers = std::move(delivered); }, &stop);
    ASSERT_TRUE(answers.has_value());
    EXPECT_EQ(answers->reach, ProbeAnswers::Reach::Silent);
    EXPECT_EQ(phone->Received(), "");
    // Closed again: another probe may open it, and is asked as usual.
    CProbeStop none;
    ProbePort(
        CString(phone->PortPath()), std::chrono::steady_clock::now() + 60s,
        [&answers](ProbeAnswers delivered) { answers = std::move(delivered); }, &none);
    EXPECT_EQ(answers->reach, ProbeAnswers::Reach::Answered);
    EXPECT_EQ(answers->sim, ProbeAnswers::Sim::Ready);
}

} // namespace
