#include "platform/linux/time_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kDay = 24 * 60 * 60;
// Real zone files are a few KB: a larger file is not one.
constexpr size_t kZoneFileLimit = 1 << 20;

constexpr uint16_t kYearDayOfMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The broken-down UTC time of a count of seconds; false past int's years.
bool BreakDown(int64_t seconds, std::tm& out)
{
    int64_t days = seconds / kDay;
    int64_t inDay = seconds % kDay;
    if (inDay < 0) {
        inDay += kDay;
        --days;
    }
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const int64_t year = yearOfEra + era * 400 + (month <= 2);
    if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX)
        return false;
    out = std::tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(inDay / 3600);
    out.tm_min = static_cast<int>(inDay / 60 % 60);
    out.tm_sec = static_cast<int>(inDay % 60);
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out.tm_yday = static_cast<int>(kYearDayOfMonth[IsLeapYear(year)][month - 1] + day - 1);
    return true;
}

// An unsigned number of digits, as sscanf's %hu reads one (in 16 bits);
// false when there is no digit.
bool ReadNumber(const char*& text, unsigned& value)
{
    if (!IsDigit(*text))
        return false;
    uint64_t number = 0;
    for (; IsDigit(*text); ++text)
        number = std::min<uint64_t>(number * 10 + static_cast<unsigned>(*text - '0'), 0xFFFFFFFFu);
    value = static_cast<uint16_t>(number);
    return true;
}

// "hh[:mm[:ss]]": the fields given keep their value, the rest theirs.
bool ReadClock(const char*& text, unsigned& hours, unsigned& minutes, unsigned& seconds)
{
    if (!ReadNumber(text, hours))
        return false;
    const char* next = text;
    if (*next == ':' && ReadNumber(++next, minutes)) {
        text = next;
        if (*next == ':' && ReadNumber(++next, seconds))
            text = next;
    }
    return true;
}

// TZ's POSIX form ("CET-1CEST,M3.5.0,M10.5.0/3"), read the way the C
// library reads it, its leniencies included: what it cannot read leaves
// the state it had got to.
class CPosixReader {
public:
    explicit CPosixReader(const char* text) : m_text(text) {}

    CTimeZone::PosixRules Read()
    {
        auto& rules = m_rules.rules;
        if (!SkipName() || !ReadOffset(0))
            return m_rules;
        if (*m_text == '\0') {
            rules[1].offset = rules[0].offset; // no summer time
            return m_rules;
        }
        if (SkipName())
            ReadOffset(1);
        // No rules ("MSK-3MSD" or "MSK-3MSD,") take the defaults below.
        if (ReadChange(0))
            ReadChange(1);
        return m_rules;
    }

private:
    // A zone name: three or more letters, or <three or more of [A-Za-z0-9+-]>.
    bool SkipName()
    {
        const char* p = m_text;
        while (IsLetter(*p))
            ++p;
        if (p - m_text >= 3) {
            m_text = p;
            return true;
        }
        p = m_text;
        if (*p++ != '<')
            return false;
        const char* start = p;
        while (IsLetter(*p) || IsDigit(*p) || *p == '+' || *p == '-')
            ++p;
        if (*p != '>' || p - start < 3)
            return false;
        m_text = p + 1;
        return true;
    }

    // [+-]hh[:mm[:ss]], west of UTC positive; summer time's defaults to an
    // hour ahead of standard time.
    bool ReadOffset(int which)
    {
        auto& rule = m_rules.rules[which];
        const char c = *m_text;
        if (which == 0 && c != '+' && c != '-' && !IsDigit(c))
            return false;
        int sign = -1;
        if (c == '+' || c == '-') {
            sign = c == '-' ? 1 : -1;
            ++m_text;
        }
        unsigned hours = 0, minutes = 0, seconds = 0;
        if (ReadClock(m_text, hours, minutes, seconds)) {
            rule.offset = sign * static_cast<int32_t>(std::min(seconds, 59u) + std::min(minutes, 59u) * 60 +
                                                      std::min(hours, 24u) * 3600);
            return true;
        }
        if (which == 0)
            return false;
        rule.offset = m_rules.rules[0].offset + 3600;
        return true;
    }

    // ,start[/time] or ,end[/time]: Jn, n or Mm.w.d; the time 02:00 unless
    // given.
    bool ReadChange(int which)
    {
        auto& rule = m_rules.rules[which];
        const char* p = m_text + (*m_text == ',');
        if (*p == 'J' || IsDigit(*p)) {
            rule.kind = *p == 'J' ? CTimeZone::Change::JulianDay : CTimeZone::Change::DayFrom0;
            if (rule.kind == CTimeZone::Change::JulianDay && !IsDigit(*++p))
                return false;
            char* end = nullptr;
            const unsigned long day = std::strtoul(p, &end, 10);
            if (end == p || day > 365 || (rule.kind == CTimeZone::Change::JulianDay && day == 0))
                return false;
            rule.day = static_cast<uint16_t>(day);
            p = end;
        } else if (*p == 'M') {
            rule.kind = CTimeZone::Change::MonthWeekDay;
            // Each field kept as it is read, the C library's way.
            uint16_t* fields[] = {&rule.month, &rule.week, &rule.day};
            ++p;
            for (uint16_t* field : fields) {
                unsigned value = 0;
                if ((field != fields[0] && *p++ != '.') || !ReadNumber(p, value))
                    return false;
                *field = static_cast<uint16_t>(value);
            }
            if (rule.month < 1 || rule.month > 12 || rule.week < 1 || rule.week > 5 || rule.day > 6)
                return false;
        } else if (*p == '\0') {
            // The United States' rules since 2007: M3.2.0,M11.1.0.
            rule.kind = CTimeZone::Change::MonthWeekDay;
            rule.month = which == 0 ? 3 : 11;
            rule.week = which == 0 ? 2 : 1;
            rule.day = 0;
        } else {
            return false;
        }
        if (*p != '\0' && *p != '/' && *p != ',')
            return false;
        rule.seconds = 2 * 3600;
        if (*p == '/') {
            if (*++p == '\0')
                return false;
            const bool negative = *p == '-';
            p += negative;
            unsigned hours = 2, minutes = 0, seconds = 0;
            ReadClock(p, hours, minutes, seconds);
            rule.seconds = (negative ? -1 : 1) * static_cast<int32_t>(hours * 3600 + minutes * 60 + seconds);
        }
        m_text = p;
        return true;
    }

    const char* m_text;
    CTimeZone::PosixRules m_rules;
};

// When a change happens in the given (UTC) year. The C library counts every
// year before 1971 from 1970's first day: kept, for the same answers.
int64_t ChangeTime(const CTimeZone::Change& rule, int64_t year)
{
    int64_t at = year > 1970 ? DaysFromCivil(year, 1, 1) * kDay : 0;
    const bool leap = IsLeapYear(year);
    switch (rule.kind) {
    case CTimeZone::Change::JulianDay: at += (rule.day - 1) * kDay + (rule.day >= 60 && leap ? kDay : 0); break;
    case CTimeZone::Change::DayFrom0: at += rule.day * kDay; break;
    case CTimeZone::Change::MonthWeekDay: {
        if (rule.month < 1 || rule.month > 12)
            break; // a rule it could not read: its year's first day
        const uint16_t* monthStart = &kYearDayOfMonth[leap][rule.month - 1];
        at += monthStart[0] * kDay;
        // Zeller's congruence: the weekday of the month's first day.
        const int64_t m1 = (rule.month + 9) % 12 + 1;
        const int64_t y0 = rule.month <= 2 ? year - 1 : year;
        const int64_t y1 = y0 / 100, y2 = y0 % 100;
        int64_t weekday = ((26 * m1 - 2) / 10 + 1 + y2 + y2 / 4 + y1 / 4 - 2 * y1) % 7;
        if (weekday < 0)
            weekday += 7;
        int64_t day = rule.day - weekday;
        if (day < 0)
            day += 7;
        const int64_t monthLength = monthStart[1] - monthStart[0];
        for (unsigned week = 1; week < rule.week && day + 7 < monthLength; ++week)
            day += 7;
        at += day * kDay;
        break;
    }
    }
    return at - rule.offset + rule.seconds;
}

// The offset east of UTC and whether it is summer time, by POSIX rules.
void ApplyRules(const CTimeZone::PosixRules& rules, int64_t utcSeconds, int64_t year, int32_t& offset, bool& dst)
{
    const int64_t start = ChangeTime(rules.rules[0], year);
    const int64_t end = ChangeTime(rules.rules[1], year);
    // South of the equator summer time ends in the next year.
    dst = start > end ? (utcSeconds < end || utcSeconds >= start) : (utcSeconds >= start && utcSeconds < end);
    offset = rules.rules[dst].offset;
}

// Big-endian fields of a zone file.
class CZoneData {
public:
    explicit CZoneData(const std::string& data) : m_data(data) {}

    bool Has(size_t bytes) const { return m_data.size() - m_at >= bytes; }
    bool Skip(size_t bytes)
    {
        if (!Has(bytes))
            return false;
        m_at += bytes;
        return true;
    }
    uint8_t Byte() { return static_cast<uint8_t>(m_data[m_at++]); }
    int64_t Signed(int width)
    {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | Byte();
        if (width == 4)
            return static_cast<int32_t>(static_cast<uint32_t>(value));
        return static_cast<int64_t>(value);
    }
    size_t At() const { return m_at; }

private:
    const std::string& m_data;
    size_t m_at = 0;
};

struct ZoneCounts {
    size_t ut, std, leaps, transitions, types, chars;
};

bool ReadHeader(CZoneData& data, char& version, ZoneCounts& counts)
{
    if (!data.Has(44) || data.Byte() != 'T' || data.Byte() != 'Z' || data.Byte() != 'i' || data.Byte() != 'f')
        return false;
    version = static_cast<char>(data.Byte());
    data.Skip(15);
    size_t* fields[] = {&counts.ut, &counts.std, &counts.leaps, &counts.transitions, &counts.types, &counts.chars};
    for (size_t* field : fields) {
        *field = static_cast<uint32_t>(data.Signed(4));
        if (*field > kZoneFileLimit)
            return false; // more than the file could hold: the sums below stay small
    }
    return true;
}

} // namespace

bool CTimeZone::ParseZoneData(const std::string& bytes)
{
    CZoneData data(bytes);
    char version = 0;
    ZoneCounts counts{};
    if (!ReadHeader(data, version, counts))
        return false;
    int width = 4;
    if (version >= '2') {
        // The 32-bit block first, then the same data with 64-bit times.
        const size_t block =
            counts.transitions * 5 + counts.types * 6 + counts.chars + counts.leaps * 8 + counts.std + counts.ut;
        if (!data.Skip(block) || !ReadHeader(data, version, counts))
            return false;
        width = 8;
    }
    const size_t block = counts.transitions * (width + 1) + counts.types * 6 + counts.chars +
                         counts.leaps * (width + 4) + counts.std + counts.ut;
    if (counts.types == 0 || counts.types > 256 || counts.transitions > bytes.size() || !data.Has(block))
        return false;
    for (size_t i = 0; i < counts.transitions; ++i)
        m_transitions.push_back(data.Signed(width));
    for (size_t i = 0; i < counts.transitions; ++i) {
        m_typeAfter.push_back(data.Byte());
        if (m_typeAfter.back() >= counts.types)
            return false;
    }
    for (size_t i = 0; i < counts.types; ++i) {
        const auto offset = static_cast<int32_t>(data.Signed(4));
        const uint8_t dst = data.Byte();
        const uint8_t nameAt = data.Byte();
        if (dst > 1 || nameAt >= counts.chars)
            return false;
        m_types.push_back({offset, dst == 1});
    }
    data.Skip(counts.chars);
    for (size_t i = 0; i < counts.leaps; ++i) {
        const int64_t at = data.Signed(width);
        m_leaps.push_back({at, static_cast<int32_t>(data.Signed(4))});
    }
    data.Skip(counts.std + counts.ut);
    // The rules for times after the last change: "\nTZ\n", the file's end.
    const size_t rest = bytes.size() - data.At();
    if (width == 8 && rest >= 2 && bytes[data.At()] == '\n') {
        const std::string footer = bytes.substr(data.At() + 1, rest - 2);
        if (!footer.empty() && footer[0] != '\0') {
            m_rules = CPosixReader(footer.c_str()).Read();
            m_hasFooter = true;
        }
    }
    return true;
}

bool CTimeZone::ReadZoneFile(const std::string& path)
{
    // Never blocks on a FIFO planted in the zone's place, reads no device.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status {};
    std::string bytes;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) <= kZoneFileLimit) {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, &bytes[done], bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
    }
    close(fd);
    return ParseZoneData(bytes);
}

CTimeZone CTimeZone::Load(const char* tz, const char* zoneFolder)
{
    static constexpr char kDefaultZone[] = "/etc/localtime";
    if (tz && *tz == '\0')
        tz = "Universal"; // TZ set empty: UTC
    if (tz && *tz == ':')
        ++tz;
    const std::string name = tz ? tz : kDefaultZone;
    const std::string folder = zoneFolder && *zoneFolder ? zoneFolder : "/usr/share/zoneinfo";
    CTimeZone zone;
    // TZ=":" names nothing: UTC.
    if (!name.empty() && zone.ReadZoneFile(name[0] == '/' ? name : folder + "/" + name)) {
        zone.m_fromFile = true;
        return zone;
    }
    zone = CTimeZone();
    if (name.empty() || name == kDefaultZone)
        return zone; // UTC
    zone.m_rules = CPosixReader(name.c_str()).Read();
    return zone;
}

bool CTimeZone::Local(int64_t utcSeconds, std::tm& local) const
{
    std::tm utc{};
    if (!BreakDown(utcSeconds, utc))
        return false;
    int32_t offset = 0;
    bool dst = false;
    int64_t correction = 0;
    int extraSecond = 0;
    const int64_t year = utc.tm_year + int64_t{1900};
    if (!m_fromFile) {
        ApplyRules(m_rules, utcSeconds, year, offset, dst);
    } else {
        if (m_transitions.empty() || utcSeconds < m_transitions.front()) {
            // Before the first change: the first standard time type.
            size_t type = 0;
            while (type < m_types.size() && m_types[type].dst)
                ++type;
            const LocalType& chosen = m_types[type == m_types.size() ? 0 : type];
            offset = chosen.offset;
            dst = chosen.dst;
        } else if (utcSeconds >= m_transitions.back() && m_hasFooter) {
            ApplyRules(m_rules, utcSeconds, year, offset, dst);
        } else {
            const auto after = std::upper_bound(m_transitions.begin(), m_transitions.end(), utcSeconds);
            const LocalType& chosen = m_types[m_typeAfter[static_cast<size_t>(after - m_transitions.begin()) - 1]];
            offset = chosen.offset;
            dst = chosen.dst;
        }
        // A zone that counts leap seconds ("right/"): the last correction
        // due; a second that is itself a leap second reads :60.
        for (size_t i = m_leaps.size(); i-- > 0;) {
            if (utcSeconds < m_leaps[i].at)
                continue;
            correction = m_leaps[i].correction;
            if (utcSeconds == m_leaps[i].at && correction > (i == 0 ? 0 : m_leaps[i - 1].correction)) {
                extraSecond = 1;
                while (i > 0 && m_leaps[i].at == m_leaps[i - 1].at + 1 &&
                       m_leaps[i].correction == m_leaps[i - 1].correction + 1) {
                    ++extraSecond;
                    --i;
                }
            }
            break;
        }
    }
    if (!BreakDown(utcSeconds + offset - correction, local))
        return false;
    local.tm_sec += extraSecond;
    local.tm_isdst = dst;
    local.tm_gmtoff = offset;
    local.tm_zone = nullptr;
    return true;
}

std::tm LocalNow()
{
    // Read once, as the C library's localtime_r does.
    static const CTimeZone zone = CTimeZone::Load(std::getenv("TZ"), std::getenv("TZDIR"));
    std::tm local{};
    zone.Local(static_cast<int64_t>(std::time(nullptr)), local);
    return local;
}
