// The log's local time, read by the program itself, against the C library's
// localtime_r on the same TZ: every zone file of this machine's zoneinfo,
// TZ's POSIX forms (odd and broken ones too), damaged zone files, and a
// FIFO planted in the zone file's place.
#include "platform/linux/time_zone.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace {

using testing_support::TempDir;

constexpr int64_t kDay = 86400;
constexpr char kZoneFolder[] = "/usr/share/zoneinfo";

// A moment of every season from 1850 to 2150 (the years before the zones'
// first changes, their history, and the rules past their last change), and
// the seconds around the changes of recent years.
std::vector<int64_t> Moments()
{
    std::vector<int64_t> moments;
    for (int64_t t = -3786825600; t < 5680281600; t += 89 * kDay + 3607)
        moments.push_back(t);
    for (int64_t t = 1000000000; t < 2200000000; t += 7 * kDay + 1799)
        moments.push_back(t);
    return moments;
}

// The hours around the changes of the POSIX rules below, in 2026 and 2027.
std::vector<int64_t> ChangeHours()
{
    std::vector<int64_t> moments;
    for (int64_t day : {20522, 20530, 20534, 20542, 20563, 20704, 20725, 20753, 20760, 20759, 20887, 20893, 20900,
                        21088, 21095, 21116})
        for (int64_t second = day * kDay - 6 * 3600; second < day * kDay + 30 * 3600; second += 900)
            for (int64_t near : {second - 1, second, second + 1})
                moments.push_back(near);
    return moments;
}

class CTzEnvironment {
public:
    CTzEnvironment()
    {
        const char* tz = std::getenv("TZ");
        m_had = tz != nullptr;
        m_tz = tz ? tz : "";
    }
    ~CTzEnvironment()
    {
        if (m_had)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Set(const char* tz)
    {
        if (tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_tz;
};

std::string Describe(const std::tm& t)
{
    return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" + std::to_string(t.tm_mday) +
           " " + std::to_string(t.tm_hour) + ":" + std::to_string(t.tm_min) + ":" + std::to_string(t.tm_sec) +
           " wday " + std::to_string(t.tm_wday) + " yday " + std::to_string(t.tm_yday) + " dst " +
           std::to_string(t.tm_isdst) + " off " + std::to_string(t.tm_gmtoff);
}

bool Same(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
           a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
}

// The number of moments whose local time differs from the C library's,
// the first few of them reported.
int CompareWithCLibrary(const char* tz, const std::vector<int64_t>& moments)
{
    CTzEnvironment environment;
    environment.Set(tz);
    const CTimeZone zone = CTimeZone::Load(tz, nullptr);
    int differences = 0;
    for (int64_t moment : moments) {
        const auto t = static_cast<std::time_t>(moment);
        std::tm expected{};
        std::tm actual{};
        const bool known = localtime_r(&t, &expected) != nullptr;
        const bool got = zone.Local(moment, actual);
        if (known != got || (known && !Same(expected, actual))) {
            if (++differences <= 3)
                ADD_FAILURE() << "TZ=" << (tz ? tz : "(unset)") << " at " << moment << ": C library "
                              << (known ? Describe(expected) : "none") << ", ours "
                              << (got ? Describe(actual) : "none");
        }
    }
    return differences;
}

std::vector<std::string> ZoneNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(kZoneFolder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error))
            names.push_back(std::filesystem::relative(it->path(), kZoneFolder).string());
    }
    return names;
}

TEST(TimeZone, EveryZoneFileReadsAsTheCLibraryReadsIt)
{
    const std::vector<std::string> names = ZoneNames();
    if (names.empty())
        GTEST_SKIP() << "no zoneinfo on this machine";
    const std::vector<int64_t> moments = Moments();
    int zonesDiffering = 0;
    for (const std::string& name : names) {
        // By name under the zoneinfo folder, and by path, with ':' as well.
        zonesDiffering += CompareWithCLibrary(name.c_str(), moments) > 0;
        if (name.rfind("Europe/", 0) == 0)
            zonesDiffering += CompareWithCLibrary((":" + std::string(kZoneFolder) + "/" + name).c_str(), moments) > 0;
    }
    EXPECT_EQ(zonesDiffering, 0) << "of " << names.size() << " zone files";
}

// TZ's POSIX form, and the values that name no zone file.
TEST(TimeZone, PosixRulesReadAsTheCLibraryReadsThem)
{
    const char* const values[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0/2:00:00,M11.1.0/2:00:00",
        "AEST-10AEDT,M10.1.0,M4.1.0/3", // summer time over the new year
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", // changes at negative local times
        "<+0330>-3:30",
        "<+0545>-5:45",
        "IST-5:30",
        "UTC0",
        "JST-9",
        "ABC+11:22:33DEF+10:11:12,J60/1:02:03,J300/25",
        "ABC-2DEF,59/-1,300/26",
        "ABC-2DEF,0/0,365/25",     // summer time all year
        "WART4WARST,J1/0,J365/25", // the same in Julian days
        "ABC-2DEF-5,M2.5.6/23,M12.5.6/167",
        "ABC-25:70:70DEF,M3.5.0,M10.5.0", // clamped to 24:59:59
        "ABC5DEF,M3.2.0",                 // the end's rule left out
        "ABC5DEF,M3.2",                   // a start it could not read
        "ABC5DEF4x",                      // rules it could not read
        "EST5 x",                         // a summer name it could not read
        "AB5",
        "<AB>5",
        "EST+",
        "EST",
        "garbage",
        ":",
        "",
        "/nonexistent/zone",
        nullptr, // unset: /etc/localtime
    };
    const std::vector<int64_t> moments = Moments();
    const std::vector<int64_t> changes = ChangeHours();
    for (const char* tz : values) {
        EXPECT_EQ(CompareWithCLibrary(tz, moments), 0);
        EXPECT_EQ(CompareWithCLibrary(tz, changes), 0);
    }
}

// A summer time without rules: the default rules, whatever the machine's
// posixrules file says about years long past.
TEST(TimeZone, SummerTimeWithoutRulesTakesTheDefaultRules)
{
    std::vector<int64_t> recent;
    for (int64_t moment : ChangeHours())
        if (moment > 1230768000) // 2009 on
            recent.push_back(moment);
    for (const char* tz : {"MSK-3MSD", "ABC5DEF", "ABC5DEF,"})
        EXPECT_EQ(CompareWithCLibrary(tz, recent), 0);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zone files cut short anywhere, and one whose counts say more than the
// file holds: read no further than the file, and as the C library reads
// them (what is cut from the footer, the rules past the last change, aside).
TEST(TimeZone, DamagedZoneFilesAreReadSafely)
{
    const std::string whole = ReadBytes(std::string(kZoneFolder) + "/Europe/Berlin");
    if (whole.empty())
        GTEST_SKIP() << "no zoneinfo on this machine";
    TempDir dir;
    const std::string path = dir.Path() + "/zone";
    std::vector<int64_t> moments;
    for (int64_t t = -2000000000; t < 2100000000; t += 47 * kDay + 11)
        moments.push_back(t);
    const size_t footer = whole.rfind('\n', whole.size() - 2);
    for (size_t length = 0; length < footer; length += length < 200 ? 1 : 7) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, length);
        EXPECT_EQ(CompareWithCLibrary(path.c_str(), moments), 0) << "cut at " << length;
    }
    std::string overstated = whole;
    overstated[20 + 12] = '\x7f'; // the first block's count of changes
    std::ofstream(path, std::ios::binary | std::ios::trunc) << overstated;
    EXPECT_EQ(CompareWithCLibrary(path.c_str(), moments), 0);
}

// A FIFO or a device in the zone file's place is not opened to wait on: the
// name is read as TZ's POSIX form (none here), so UTC.
TEST(TimeZone, FifoInTheZoneFilesPlaceIsNotWaitedOn)
{
    TempDir dir;
    const std::string fifo = dir.Path() + "/localtime";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& tz : {fifo, std::string("/dev/zero")}) {
        const CTimeZone zone = CTimeZone::Load(tz.c_str(), nullptr);
        std::tm local{};
        ASSERT_TRUE(zone.Local(1800000000, local));
        EXPECT_EQ(local.tm_gmtoff, 0) << tz;
        EXPECT_EQ(local.tm_hour, 8) << tz;
    }
}

// TZDIR names the folder of zone names.
TEST(TimeZone, ZoneFolderFromTzdir)
{
    const std::string whole = ReadBytes(std::string(kZoneFolder) + "/Asia/Kolkata");
    if (whole.empty())
        GTEST_SKIP() << "no zoneinfo on this machine";
    TempDir dir;
    std::ofstream(dir.Path() + "/Home", std::ios::binary) << whole;
    std::tm local{};
    ASSERT_TRUE(CTimeZone::Load("Home", dir.Path().c_str()).Local(1800000000, local));
    EXPECT_EQ(local.tm_gmtoff, 19800);
    ASSERT_TRUE(CTimeZone::Load("Home", nullptr).Local(1800000000, local));
    EXPECT_EQ(local.tm_gmtoff, 0);
}

} // namespace
