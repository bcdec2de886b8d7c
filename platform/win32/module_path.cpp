#include "platform/module_path.h"

#include <string>

#include "platform/win32/windows_api.h"

namespace {

// The longest path Windows hands out (the \\?\ form); a path that does not
// fit even there is not used.
constexpr DWORD kLongestPath = 32768;

// Full path of the running executable. GetModuleFileNameA cuts a path that
// does not fit (and then may leave it unterminated), so the buffer grows until
// the returned length is shorter than the buffer; only that many characters
// are ever read.
std::string ExecutablePath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::string();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= kLongestPath)
            return std::string();
        path.resize(path.size() * 2);
    }
}

} // namespace

CString ExecutableFolder()
{
    const std::string path = ExecutablePath();
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return CString(".");
    return CString(path.substr(0, slash));
}

CString JoinPath(const CString& folder, const CString& name)
{
    if (!folder.IsEmpty()) {
        const char last = folder[folder.GetLength() - 1];
        if (last == '\\' || last == '/')
            return folder + name;
    }
    return folder + '\\' + name;
}
