// What a phone's final error result means, in Russian, for the log: the
// "+CMS ERROR: <n>" codes of 3GPP TS 27.005 (3.2.5, with the RP and TP
// causes of TS 24.011 and TS 23.040 that it passes on) and the
// "+CME ERROR: <n>" codes of TS 27.007 (9.2) that a phone gives to the
// commands of the submission dialogue.
#pragma once

#include "platform/cstring.h"

// The meaning of the numeric code in an error result line such as
// "+CMS ERROR: 330" (code page 1251); empty for a plain "ERROR", a verbose
// text, or a code not in the table.
CString ErrorMeaning(const CString& errorLine);

// Whether the error result refuses for now only: the phone, its SIM or the
// network is busy or not there yet, and the same submission may pass
// later. Numeric codes, and TS 27.007's verbose texts of the same results.
bool IsTemporaryRefusal(const CString& errorLine);
