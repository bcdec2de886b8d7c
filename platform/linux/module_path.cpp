#include "platform/module_path.h"

#include <unistd.h>

#include <string>

CString ExecutableFolder()
{
    // readlink does not say whether it cut the path: grow until it fits.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return CString(".");
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return CString(".");
    return CString(slash == 0 ? std::string("/") : path.substr(0, slash));
}

CString JoinPath(const CString& folder, const CString& name)
{
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == '/')
        return folder + name;
    return folder + '/' + name;
}
