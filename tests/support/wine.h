// The Windows build under Wine as the command under test. Selected by
// RIVAZIVOV_TEST_WINE, which names the Windows build's tree: its app/
// folder holds rivazivov.exe and rivazivov-quick.exe, its tiocm_shim.so the
// test shim. The Wine prefix (wine/) and the Russian locale Wine takes its
// code pages from (locale/) are made there on first use.
//
// What the test bed needs and the program does not: a pseudo-terminal has
// no modem-control lines, and Wine ends every serial event wait at once
// when it cannot read them, so every run preloads the shim, which reports
// them on. A pty reaches the command as a COM port: a link in the prefix's
// dosdevices folder, one number per pty, taken so that test processes
// running side by side never share one. The Wine server stays up between
// runs and tests: a phone's pty may go away under it, and the next run's
// port is found afresh.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace testing_support::wine {

// True when RIVAZIVOV_TEST_WINE is set.
bool Selected();

// The Windows build's tree named by RIVAZIVOV_TEST_WINE.
std::string Tree();

// Locales for the runs: Russian (ANSI 1251, OEM 866, as a Russian Windows)
// or Latin (ANSI 1252, OEM 437). Both read the command line as UTF-8.
enum class Locale { Russian, Latin };

// The Windows build of builtExe (its name with .exe) copied into folder,
// started by wine with the prefix, the shim and the locale; the console is
// read back from its OEM code page.
Command CommandFor(const std::string& builtExe, const std::string& folder, Locale locale = Locale::Russian);

// The COM port ("COM12") linked to the pty for the rest of this process.
std::string ComPortFor(const std::string& ptyPath);

// A host path as Windows programs under Wine name it (drive Z:).
std::string WindowsPath(const std::string& hostPath);

} // namespace testing_support::wine
