// What a run leaves for the next run of the same port: a few lines of text
// (the phone's own routing of status reports while a run has it changed),
// so that a run that dies does not take them with it. One file per port,
// beside the port's queue; written whole (a new file renamed over the old,
// never through a link) and read only when it is a regular file of this
// user or of root that nobody else may write: a file another user planted
// there is no run's state.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "platform/sys_error.h"

// At most this many bytes are kept.
inline constexpr size_t kPortStateLimit = 256;

// The state is of the very device it was written for: a device plugged in
// again, or a new pseudo-terminal under the same name, finds none.

// The port's state (empty when none is kept); false when it cannot be
// read or the file is not to be trusted.
bool ReadPortState(const CString& portName, std::string& text, PlatformFailure& failure);

// Replaces the port's state with text (at most kPortStateLimit bytes).
bool WritePortState(const CString& portName, const std::string& text, PlatformFailure& failure);

// Removes the port's state, when it is this user's.
bool RemovePortState(const CString& portName, PlatformFailure& failure);
