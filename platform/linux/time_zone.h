// Local time by the C library's own rules (TZ, else /etc/localtime; the
// zone files of the system's zoneinfo, TZ's POSIX form), read by the
// program itself: the C library's time-zone code reads TZ's form with
// sscanf, which brings its whole number scanner and float parser along
// (some 80 KB of a static router build).
// One difference: a TZ with a summer time and no rules ("MSK-3MSD") takes
// the default rules (second Sunday of March to first Sunday of November)
// for every year, as the C library does where the zoneinfo's posixrules
// file is missing, as on a router.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CTimeZone {
public:
    // tz: TZ's value, nullptr when TZ is unset; zoneFolder: where names
    // that are not paths are looked up (TZDIR's value, nullptr if unset).
    static CTimeZone Load(const char* tz, const char* zoneFolder);

    // The moment in local time; tm_zone is left null (the program never
    // writes zone names). False when the year does not fit.
    bool Local(int64_t utcSeconds, std::tm& local) const;

    // A change between standard and summer time in TZ's POSIX form: a day
    // of the year and the local time of day it happens at.
    struct Change {
        enum Kind : uint8_t { DayFrom0, JulianDay, MonthWeekDay } kind = DayFrom0;
        uint16_t day = 0; // 0-365 or 1-365 (no Feb 29), or a weekday 0-6
        uint16_t week = 0, month = 0;
        int32_t seconds = 0;
        int32_t offset = 0; // the zone's offset east of UTC it starts
    };
    struct PosixRules {
        Change rules[2]; // summer time's start, its end
    };

private:
    struct LocalType {
        int32_t offset;
        bool dst;
    };
    struct Leap {
        int64_t at;
        int32_t correction;
    };

    bool ReadZoneFile(const std::string& path);
    bool ParseZoneData(const std::string& data);

    bool m_fromFile = false;
    std::vector<int64_t> m_transitions;
    std::vector<uint8_t> m_typeAfter;
    std::vector<LocalType> m_types;
    std::vector<Leap> m_leaps;
    bool m_hasFooter = false;
    PosixRules m_rules; // TZ's form, or the zone file's rules for later times
};

// The local time now, by the zone the process started with (read once).
std::tm LocalNow();
