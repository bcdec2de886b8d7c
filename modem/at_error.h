// An error result of the phone ("+CMS ERROR: 330", "+CME ERROR: SIM busy",
// "ERROR") read once into a typed value, and what it means, looked up in
// one table: the "+CMS ERROR: <n>" codes of 3GPP TS 27.005 (3.2.5, with the
// RP and TP causes of TS 24.011 and TS 23.040 that it passes on) and the
// "+CME ERROR: <n>" codes of TS 27.007 (9.2) with their verbose texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cstring.h"

struct AtError {
    enum class Family {
        Plain, // "ERROR" and the other finals without a code ("NO CARRIER")
        Cms,   // "+CMS ERROR:" (TS 27.005)
        Cme,   // "+CME ERROR:" (TS 27.007)
        Ext,   // "+EXT ERROR:" (V.250)
    };
    Family family = Family::Plain;
    int code = -1;    // the number after the family's prefix; -1 for a verbose text or none
    std::string text; // the verbose text (+CMEE=2), or the plain final; empty for a number
};

// The line read as an error result; nothing when it is no error result.
std::optional<AtError> ParseAtError(std::string_view line);

// What the SIM wants, as an error result says it.
enum class SimTrouble { None, Absent, WantsPin, WantsPuk, NotReady };

struct AtErrorMeaning {
    std::string_view meaning; // Russian, UTF-8; empty when the table has none
    // It refuses for now only: the phone, its SIM or the network is busy or
    // not there yet, and the same submission may pass later.
    bool temporary = false;
    SimTrouble sim = SimTrouble::None;
};

// From the one table: by family and code, or by family and verbose text
// (any letter case). Nothing known: an empty meaning.
AtErrorMeaning MeaningOf(const AtError& error);

// The meaning of a numeric code for the log, in code page 1251; empty for
// none and for a verbose text, which says it itself.
CString MeaningText(const AtError& error);
