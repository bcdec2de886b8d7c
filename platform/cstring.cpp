#include "platform/cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

__attribute__((format(printf, 1, 0))) std::string VFormat(const char* format, va_list args)
{
    va_list probe;
    va_copy(probe, args);
    const int needed = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (needed <= 0)
        return std::string();
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
    return out;
}

size_t Clamp(int value, size_t high) { return value <= 0 ? 0 : std::min(static_cast<size_t>(value), high); }

} // namespace

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    m_text = VFormat(format, args);
    va_end(args);
}

CString CString::Formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CString result(VFormat(format, args));
    va_end(args);
    return result;
}

int CString::Find(const CString& what, int start) const
{
    const size_t from = Clamp(start, m_text.size());
    const size_t at = m_text.find(what.m_text, from);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char what, int start) const
{
    const size_t at = m_text.find(what, Clamp(start, m_text.size()));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char what) const
{
    const size_t at = m_text.rfind(what);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const { return CString(m_text.substr(0, Clamp(count, m_text.size()))); }

CString CString::Mid(int first) const { return CString(m_text.substr(Clamp(first, m_text.size()))); }

CString CString::Mid(int first, int count) const
{
    const size_t from = Clamp(first, m_text.size());
    return CString(m_text.substr(from, Clamp(count, m_text.size() - from)));
}

CString CString::Right(int count) const
{
    const size_t n = Clamp(count, m_text.size());
    return CString(m_text.substr(m_text.size() - n));
}

CString& CString::MakeLower()
{
    for (char& c : m_text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return *this;
}

// Through a volatile pointer: the stores cannot be dropped as dead.
void CString::Wipe()
{
    volatile char* bytes = m_text.data();
    for (size_t i = 0; i < m_text.size(); ++i)
        bytes[i] = 0;
    m_text.clear();
}
