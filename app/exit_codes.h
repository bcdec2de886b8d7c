// The process exit codes, one table for every run: a calling script acts
// on them without reading the Russian log lines.
#pragma once

inline constexpr int kExitSent = 0;            // every part accepted; or a screen asked for (help, version)
inline constexpr int kExitCannotStart = 1;     // the program could not start
inline constexpr int kExitBadCall = 2;         // not sent: a call that cannot be meant (usage shown, bad number,
                                               // unknown language word, empty or damaged text, text too long)
inline constexpr int kExitPortUnusable = 3;    // not sent: the port could not be opened
inline constexpr int kExitRefused = 4;         // not sent: the phone answered an error result
inline constexpr int kExitNoAnswer = 5;        // not sent: no answer in time, or the port failed
inline constexpr int kExitPartlySent = 6;      // a long message whose first parts went before a failure
inline constexpr int kExitRefusedForNow = 7;   // not sent: the phone or network refused for now; retry later
inline constexpr int kExitNotDelivered = 8;    // --report: sent, and the report says it was not delivered
inline constexpr int kExitDeliveryUnknown = 9; // --report: sent, but no final report in time, or none to be had
inline constexpr int kExitNotSpooled = 10;     // --spool: the spool could not be written; nothing spooled
inline constexpr int kExitSignalBase = 128;    // interrupted by signal n: 128 + n
