// One submission from the command line: log, port, message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

#include "app/exit_codes.h"
#include "app/options.h"

// What the command line asks to send.
struct SendCall {
    CString port;                        // code page 1251, as the log shows it
    std::string portPath;                // as the system names it (empty: the port's text)
    CString number;                      // 1251, as typed
    std::u32string numberText;           // as typed, every character of it
    std::vector<CString> followingWords; // the words after the number, 1251 (the text, the language)
    std::u32string text;
    bool textFromInput = false;                    // the text was "-": standard input holds it
    size_t damagedTextAt = std::string_view::npos; // damaged UTF-8: the offset of its first bad byte
    bool hasLanguage = false;
    CString language;   // 1251, as typed
    RunOptions options; // those given before the arguments
};

// Returns the process exit code.
int RunSend(const SendCall& call);

// Whether the language word is one the command knows: it holds "ru" or
// "en" in any case, or is a word that always meant the 7-bit alphabet
// ("de", "Ukrainian", "русский", an empty word). Any other word is most
// likely the second word of a text that lost its quotes.
bool IsKnownLanguageWord(const CString& word);
