// Who holds a port, as the send's hint and the survey's verdict name them
// ("ModemManager (PID 812)", "программа (PID 4242, файл блокировки ...)").
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/serial_ports.h"

// The holders one after another, comma-separated (code page 1251).
CString HoldersText(const std::vector<PortHolder>& holders);

// The programs that hold the port; when none is found but the open named a
// holder's process id (pid > 0), that one. Empty when nothing is known.
CString PortHoldersText(const CString& portName, int pid = 0);
