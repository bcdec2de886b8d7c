// The console: text out in the terminal's character set, one key in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sys_error.h"

// Prepares the console: standard streams made safe to write to, and the
// conversion of the program's 1251 text for the terminal. It asks the system
// for no converter; false only when the console cannot be made safe (on
// POSIX: a standard stream left closed that cannot be opened on /dev/null).
bool ConsoleStart(PlatformFailure& failure);

// Writes 1251 text to standard output, converted for the console, verbatim
// (nothing added, nothing taken as a format). It never waits for the
// console: what an output that does not drain (a pipe nobody reads, a
// stopped terminal) cannot take now is kept, in order, for a later write or
// for ConsoleDrain; standard output's own open file, shared with other
// processes, is never made non-blocking.
void ConsoleWrite(std::string_view ansiText);

// Writes what the console has not taken yet, waiting for it to drain, until
// it has or ConsoleStopWaiting is called; then drops the rest.
void ConsoleDrain();

// From any thread (a signal watch): ends the drain under way and every
// later one at once.
void ConsoleStopWaiting();

// Waits for one key press without echo and discards it. When standard input
// is not a terminal it returns at once and reads nothing: the input is a
// script's, for the commands after this one.
void WaitForKey();

// Whether standard input is a terminal (someone at the keyboard), not a
// pipe or a file.
bool StandardInputIsTerminal();

// Reads standard input to its end, waiting for a writer that is late even
// where the caller left the input non-blocking. False when it fails, holds
// more than limit bytes (TooLong: bytes then keeps the first limit + 1), or
// ConsoleStopWaiting ends the wait (Cancelled).
bool ReadStandardInput(std::string& bytes, size_t limit, PlatformFailure& failure);
