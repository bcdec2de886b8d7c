// Real modems' ways, as the simulator's profiles give them (sim/profiles.cpp
// names the source of each): the send, the long send, --report, the PIN
// entry and the survey against every profile, one table. A row that
// differs from "sent" (or "ready") says what the phone makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "sim/phone_simulator.h"
#include "sim/profiles.h"
#include "sim/sim_arguments.h"
#include "tests/support/dialogue.h"
#include "tests/support/run_command.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

enum class Run { Send, LongSend, Report, PinEntry, Survey };

const char* RunName(Run run)
{
    static const char* const kNames[] = {"Send", "LongSend", "Report", "PinEntry", "Survey"};
    return kNames[static_cast<int>(run)];
}

const std::string kLongText = std::string(200, 'x') + " end"; // two 7-bit parts
const std::string kReady = "готов к отправке";
// Before every reply of a phone whose quirk comes with time: its start-up
// lines (up to 0.9 s after power-up) come in the middle of the dialogue.
constexpr int kQuirkInTimeLatencyMs = 200;

// What a run on a profile's phone ends with: its exit code and a line the
// log (the survey: its output) holds.
struct Outcome {
    int exitCode = kExitSent;
    std::string line;
};

Outcome Sent(Run run)
{
    switch (run) {
    case Run::Report: return {kExitSent, "СМС доставлена получателю в 16.12.26 12:00:05"};
    case Run::PinEntry: return {kExitSent, "PIN-код SIM-карты введён"};
    case Run::Survey: return {kExitSent, "    итог: " + kReady};
    default: return {kExitSent, kSmsSent};
    }
}

// The rows that do not send: the profile, the run, what it ends with.
struct Exception {
    const char* profile;
    Run run;
    Outcome outcome;
};

const Outcome kSimBusy{kExitRefusedForNow, PhoneSaid("+CME ERROR: 14 (SIM-карта занята)")};

// clang-format off
const Exception kExceptions[] = {
    // The SIM is still being read after power-up: a refusal for now, retried later.
    {"qualcomm-m6280", Run::Send, kSimBusy},
    {"qualcomm-m6280", Run::LongSend, kSimBusy},
    {"qualcomm-m6280", Run::Report, kSimBusy},
    {"qualcomm-m6280", Run::PinEntry, kSimBusy},
    {"qualcomm-m6280", Run::Survey, {kExitPortUnusable, "    итог: SIM-карта не готова"}},
    // No centre: the send gives it with --smsc (every row's arguments); the
    // survey says what is missing.
    {"zte-k3565z", Run::Survey, {kExitPortUnusable, "    итог: не задан номер SMS-центра"}},
};
// clang-format on

struct Row {
    std::string profile;
    Run run;
    Outcome outcome;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.profile << "/" << RunName(row.run); }

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const sim::Profile& profile : sim::Profiles())
        for (Run run : {Run::Send, Run::LongSend, Run::Report, Run::PinEntry, Run::Survey}) {
            Row row{profile.name, run, Sent(run)};
            for (const Exception& e : kExceptions)
                if (row.profile == e.profile && e.run == run)
                    row.outcome = e.outcome;
            rows.push_back(row);
        }
    return rows;
}

class ProfilePhone : public ::testing::TestWithParam<Row> {
protected:
    CommandResult RunCommandOn(const std::string& port)
    {
        const Row& row = GetParam();
        std::vector<std::string> args;
        if (row.run == Run::Report)
            args.push_back("--report=5");
        if (row.run == Run::Survey)
            args = {"ports", port};
        else
            args.insert(args.end(),
                        {"--smsc", "79168999100", port, kNumber, row.run == Run::LongSend ? kLongText : "Hi"});
        std::vector<std::string> environment{"LC_ALL=C.UTF-8"};
        if (row.run == Run::PinEntry)
            environment.push_back("RIVAZIVOV_PIN=1234");
        const Command command = CommandUnderTest(RIVAZIVOV_QUICK_EXE, m_folder.Path());
        CommandResult result = RunCommand(command, args, m_folder.Path(), 40s, "", environment);
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    TempDir m_folder;
};

TEST_P(ProfilePhone, EndsAsItsRowSays)
{
    const Row& row = GetParam();
    sim::Options options = sim::ProfileOptions(row.profile);
    // A quirk that comes with time (lines said after power-up, status lines
    // every few ms) must fall between the replies: the simulator answers at
    // once, and the run would be over before the first of them. A real
    // modem of that kind takes tens to hundreds of ms a command.
    if (!options.startupLines.empty() || options.statusEveryMs > 0)
        options.latencyMs = kQuirkInTimeLatencyMs;
    if (row.run == Run::PinEntry)
        options.state.sim = "SIM PIN";
    sim::PhoneSimulator phone(options);
    ASSERT_TRUE(phone.Start());
    const CommandResult result = RunCommandOn(PortName(phone.PortPath()));

    EXPECT_EQ(result.exitCode, row.outcome.exitCode) << result.standardOutput;
    if (row.run == Run::Survey) {
        EXPECT_NE(result.standardOutput.find(row.outcome.line), std::string::npos) << result.standardOutput;
        return;
    }
    const auto log = LogTexts(m_folder.Path());
    EXPECT_NE(std::find(log.begin(), log.end(), Ansi(row.outcome.line)), log.end()) << result.standardOutput;
    const std::vector<std::string> delivered = phone.DeliveredTexts();
    if (row.outcome.exitCode == kExitSent)
        EXPECT_EQ(delivered, std::vector<std::string>{row.run == Run::LongSend ? kLongText : "Hi"});
    else
        EXPECT_TRUE(delivered.empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfilePhone, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.profile + "_" + RunName(info.param.run);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
