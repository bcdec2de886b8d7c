#!/usr/bin/env bash
# Runs the Windows build (rivazivov.exe) end to end under Wine: the same
# end-to-end tables as the Linux build (tests/app, the host's app_tests) and
# what only the Windows build shows (tests/windows), with RIVAZIVOV_TEST_WINE
# naming the Windows build. The Wine side (prefix, Russian locale, a COM
# port per pseudo-terminal, the shim) is tests/support/wine.cpp's.
#   scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

scripts/install-windows-deps.sh
scripts/install-deps.sh
scripts/build-windows.sh >/dev/null

# The host's tests: the test command's optimised tree, built before this
# stage; built here only when missing (RIVAZIVOV_HOST_BUILD names another).
host=${RIVAZIVOV_HOST_BUILD:-build/release}
# With the tests, whatever configured the tree last (the demo leaves them out).
build_type=(-DCMAKE_BUILD_TYPE=Release)
[ -f "$host/CMakeCache.txt" ] && build_type=()
cmake -S . -B "$host" "${build_type[@]}" -DRIVAZIVOV_TESTS=ON >/dev/null
cmake --build "$host" -j2 --target app_tests windows_tests >/dev/null

# A pseudo-terminal has no modem-control lines, and Wine ends every serial
# event wait at once when it cannot read them: a test-only shim reports them.
gcc -shared -fPIC -O2 -Wall -Wextra -o build/windows/tiocm_shim.so tests/windows/tiocm_shim.c -ldl

# Rows of the tables that do not run under Wine, each with why.
not_under_wine=(
  "*/Interruption.*"          # signals: Ctrl+C is the Windows case
  "StoppedRun.*"              # SIGSTOP and SIGCONT
  "*ThatDoesNotDrain.*"       # signals, a full pipe, a terminal's stopped output
  "TerminalCodeset.*"         # terminal code sets of Linux locales
  "ConsoleStart.*"            # a mount namespace without /dev/null
  "UsageScreen.*"             # the C locale and a byte on standard input: the console window is the Windows case
  "*/ConsoleGone.*"           # SIGPIPE and a closed descriptor 1
  "FixtureTree.*"             # /sys, /dev, /proc and lock files
  "PortsCommand.HeldPort*"    # holders found under /proc
  "PortsCommand.MissingPort*" # Linux's device paths and texts
  "PortsCommand.FileIsNo*"    # a file as a port: a Linux text
  "PortsCommand.ManyPorts*"   # a hung-up port's verdict holds Linux's text
  "PortsCommand.Returns*"     # the line's termios, exclusive mode and lock file as Linux keeps them
  "PortsCommand.Signal*"      # signals: Ctrl+C is the Windows case
  "PortQueue.*"               # the Linux queue file, run with the Linux build
  "*/UnseenHolder.*"          # PID namespaces, hidepid and capabilities: Linux's
  "RunHoldingThePin.*"        # core size limits and SIGQUIT
  "DeadlineBounds.TheQueueWait" # the same: the test holds the port's turn in the Linux queue
  "SendRun.PortHeld*"         # a Linux program's lock, which Wine does not see
  "SendRun.TextBeyond255*"    # 39016 characters: past the 32767 of a Windows command line
  "SendRun.HangUpAfter*"      # the system's text for the failed read
  "*/Refused.*/Port*"         # Linux's paths and their texts
  "*/Refused.*/TextOf100000*" # past the 32767 characters of a Windows command line
  "*/OddText.*/*Utf8*"        # bytes that are not UTF-8 cannot reach a UTF-16 command line
  "*/Refused.*/*Utf8*"        # damaged UTF-8 cannot reach a UTF-16 command line either
  "KeyWait.*"                 # a Linux terminal as standard input: the console window is the Windows case
  "TextFromInput.*"           # a Linux terminal as standard input
  "CommandLine.PortTheUser*"  # Linux's file modes and groups
  "*/FaultMatrix.*HangUp"     # the system's text for the failed read: the Windows case has its own
  "*/FaultMatrix.*CutOff"     # the same
  "*/SenderKilled.*"          # SIGKILL of the sender, and its lock taken from the test: the Linux build
  "Spool.ASenderKilled*"      # the same, in the report wait
  "Spool.PlantedFiles*"       # Unix links, FIFOs and hard links in the spool
  "Spool.AFullDisk*"          # a shell's file size limit on the Linux build
  "Spool.TwoHundred*"         # 200 starts of Wine: minutes, for what the other spool cases show
  "Spool.AMessageWaitsFor*"   # a port named by a path that comes later: Wine's ports are COM links
  "*/PlantedName.*/DayFileLinkToAWritableFile" # Wine opens a Unix link as the file it leads to:
  "*/PlantedName.*/DayFileDanglingLink"         # no reparse point that Windows could refuse
  "AnyPhone.*"                # runs side by side and signals, the Linux build's queue file and state file
  "*/HandOver.*"              # the same: the Windows mark lives only while a run of the port does
  "*/Recovery.*"              # the dialogue is the same code on both; slow phones, seconds a row
  "Profiles/ProfilePhone.*"   # the same code again, a row per profile and run
)
filter="-$(IFS=:; echo "${not_under_wine[*]}")"

export RIVAZIVOV_TEST_WINE=$root/build/windows
echo "=== rivazivov.exe under Wine ($(wine --version))"
# The tables in shards side by side (their runs mostly wait on the phone),
# and the Windows cases.
shards=4
for ((shard = 0; shard < shards; shard++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$host/tests/app/app_tests" --gtest_filter="$filter" \
    --gtest_brief=1 >"build/windows/app_tests.$shard.log" 2>&1 &
done
"$host/tests/windows/windows_tests" --gtest_brief=1 >build/windows/windows_tests.log 2>&1 &
status=0
for ((shard = 0; shard <= shards; shard++)); do
  wait -n || status=1
done
cat build/windows/app_tests.*.log build/windows/windows_tests.log

# Wine itself now and then fails to start a program or ends one with a
# signal of its own (about one run in a few hundred here). A case that
# failed gets one more run, alone, and the output says which.
failed() {
  { sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$@" | grep -v '^[0-9]*$' || true; } | sort -u | paste -sd:
}
if ((status != 0)); then
  again_app=$(failed build/windows/app_tests.*.log)
  again_windows=$(failed build/windows/windows_tests.log)
  echo "=== failed under Wine, run once more: ${again_app} ${again_windows}"
  status=0
  if [ -n "$again_app" ]; then "$host/tests/app/app_tests" --gtest_filter="$again_app" --gtest_brief=1 || status=1; fi
  if [ -n "$again_windows" ]; then "$host/tests/windows/windows_tests" --gtest_filter="$again_windows" --gtest_brief=1 || status=1; fi
  [ -n "$again_app$again_windows" ] || status=1
fi
echo "windows: $([ $status -eq 0 ] && echo passed || echo FAILED) ($((SECONDS - started)) s)"
exit $status
