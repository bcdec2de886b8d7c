// UUCP lock files: the convention by which programs that use a serial port
// say so ("LCK..ttyUSB0" in /var/lock or /run/lock, holding the holder's
// process id as ten ASCII digits and a line feed). A lock whose process is
// gone is stale and may be removed. Nothing on Windows, where the system
// itself keeps a port to one program.
#pragma once

#include <string>
#include <vector>

// The folders where lock files are looked for and made, those of them that
// exist, each once (/var/lock is often a link to /run/lock).
std::vector<std::string> PortLockFolders();

// The lock file's name for a device: the path below /dev with '/' as '_'
// ("/dev/ttyUSB0" -> "LCK..ttyUSB0", "/dev/pts/3" -> "LCK..pts_3"); links
// are followed first. Empty when the device does not exist.
std::string PortLockName(const std::string& devicePath);

// The process id a lock file holds; 0 when it holds none that can be read.
int PortLockPid(const std::string& lockPath);

// The process id of a live holder of the device's lock in folder, 0 when
// there is none; a stale lock is removed on the way.
int LivePortLockHolder(const std::string& folder, const std::string& devicePath);

// Makes this process's lock for the device in folder and returns its path;
// empty when it cannot (the folder is not writable, or another process
// made one first).
std::string CreatePortLock(const std::string& folder, const std::string& devicePath);

// Removes the lock file at lockPath when it is this process's own.
void RemovePortLock(const std::string& lockPath);
