// CString: the narrow text string every part of the program passes around.
// One byte is one character (code page 1251 inside the program); value
// semantics over std::string. Positions and lengths out of range are clamped,
// never read past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* data, int length) : m_text(data, length > 0 ? length : 0) {}
    CString(std::string text) : m_text(std::move(text)) {}
    CString(std::string_view text) : m_text(text) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    char GetAt(int index) const { return m_text.at(static_cast<size_t>(index)); }
    char operator[](int index) const { return GetAt(index); }

    // Zero-terminated buffer; valid until the string changes.
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }

    CString& operator+=(const CString& tail)
    {
        m_text += tail.m_text;
        return *this;
    }
    CString& operator+=(const char* tail)
    {
        m_text += tail ? tail : "";
        return *this;
    }
    CString& operator+=(char tail)
    {
        m_text += tail;
        return *this;
    }
    void Append(const char* data, int length)
    {
        if (length > 0)
            m_text.append(data, length);
    }

    // printf-style formatting; the format is always a literal of the program.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static CString Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Position of the first occurrence of what at or after start, or -1.
    int Find(const CString& what, int start = 0) const;
    int Find(char what, int start = 0) const;
    int ReverseFind(char what) const;

    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;

    // Lower-cases the letters A to Z in place; other bytes stay.
    CString& MakeLower();

    // Overwrites the text where it lies in memory, then empties it: a
    // secret's copy does not outlive its use.
    void Wipe();

    int Compare(const char* other) const { return m_text.compare(other ? other : ""); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

private:
    std::string m_text;
};

inline CString operator+(CString head, const CString& tail)
{
    head += tail;
    return head;
}
inline CString operator+(CString head, const char* tail)
{
    head += tail;
    return head;
}
inline CString operator+(const char* head, const CString& tail)
{
    CString s(head);
    s += tail;
    return s;
}
inline CString operator+(CString head, char tail)
{
    head += tail;
    return head;
}
