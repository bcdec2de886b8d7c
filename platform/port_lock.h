// UUCP lock files: the convention by which programs that use a serial port
// say so ("LCK..ttyUSB0" in /var/lock or /run/lock, holding the holder's
// process id as ten ASCII digits and a line feed). A lock whose process is
// gone is stale and may be removed. Nothing on Windows, where the system
// itself keeps a port to one program.
#pragma once

#include <string>
#include <vector>

#include "platform/sys_error.h"

// The folders where lock files are looked for and made, those of them that
// exist, each once (/var/lock is often a link to /run/lock).
std::vector<std::string> PortLockFolders();

// The lock file's name for a device: the path below /dev with '/' as '_'
// ("/dev/ttyUSB0" -> "LCK..ttyUSB0", "/dev/pts/3" -> "LCK..pts_3"); links
// are followed first. Empty when the device does not exist.
std::string PortLockName(const std::string& devicePath);

// The process id in a lock file's bytes: text when they are only digits,
// spaces and line feeds (however padded, "350\n" as "echo $$" writes it),
// the four-byte binary number of old UUCP otherwise; 0 for none.
int PortLockPidOf(const std::string& bytes);

// Whether the process lives (a zombie does not: its files are closed).
bool IsLiveProcess(int pid);

// The process id a lock file holds; 0 when it holds none that can be read
// or is not a regular file.
int PortLockPid(const std::string& lockPath);

// The process id of a live holder of the device's lock in folder, 0 when
// there is none; a stale lock (a regular file naming no live process) is
// removed on the way. Lock files are read without following a link and
// without blocking: a name that is not a regular file (a link, a FIFO, a
// device, a folder: planted, as /run/lock is writable by all) is no lock of
// any program. It neither holds the port (or one planted name would stop
// every send) nor is it removed; this run then goes without a lock file of
// its own, as where the lock folder is not writable.
int LivePortLockHolder(const std::string& folder, const std::string& devicePath);

// Makes this process's lock for the device in folder and returns its path;
// empty when it cannot (the folder is not writable, or another process
// made one first).
std::string CreatePortLock(const std::string& folder, const std::string& devicePath, PlatformFailure& failure);

// Removes the lock file at lockPath when it is this process's own.
void RemovePortLock(const std::string& lockPath);
