// The two usage screens: the short usage for a wrong call, the full help
// for "help". Both are console-only and end with a key wait. The version
// line, the help for "--help", "-h" or "/?" and the ports survey's usage
// are for scripts and pipes as much as for people: no key wait.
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
void ShowHelp(bool keyWait = true);

// "help" in any case, and the spellings other tools taught users.
bool IsHelpWord(const CString& word);
// "help" in any case: the help that waits for a key, as it always has.
bool IsKeyWaitHelpWord(const CString& word);
bool IsVersionWord(const CString& word);

// How to call the ports survey.
CString PortsUsageText();
void ShowPortsUsage();

// "rivazivov <version>" and a line end.
CString VersionText();
void ShowVersion();
