// The key a port's shared objects are named by in the Windows half: the
// queue's mutex and mapping, the port's state file.
#pragma once

#include <cctype>
#include <string>

#include "platform/cstring.h"

// "COM4", "com4" and "\\.\COM4" are the same port: "COM4".
inline std::string PortKey(const CString& portName)
{
    std::string name = portName.str();
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string key;
    for (const char c : name)
        key += std::isalnum(static_cast<unsigned char>(c))
                   ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                   : '_';
    return key;
}
