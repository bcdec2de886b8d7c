// The two usage screens: the short usage for a wrong call, the full help
// for "help". Both are console-only and end with a key wait. The version
// line is for scripts: no key wait.
#pragma once

#include "platform/cstring.h"

// The short usage, its two texts.
CString ShortUsageText1();
CString ShortUsageText2();
void ShowShortUsage();
// The short usage, then a line that says what was wrong with the call.
void ShowShortUsage(const CString& refusal);

// The full help screen, its nine texts in order, then the options.
CString HelpText(int index);
inline constexpr int kHelpTextCount = 9;
void ShowHelp();

// "rivazivov <version>" and a line end.
CString VersionText();
void ShowVersion();
