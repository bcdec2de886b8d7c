// The files the runs of a port share, in the queue's folder (this half's own).
#pragma once

#include <string>

#include "platform/sys_error.h"

// "/run/lock/rivazivov-ttyUSB0" and the suffix (".queue", ".state") for the
// port at devicePath.
std::string PortRunFilePath(const std::string& devicePath, const char* suffix, PlatformFailure& failure);
