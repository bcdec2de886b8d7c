#include <gtest/gtest.h>

#include "platform/cstring.h"

namespace {

TEST(CString, SearchAndParts)
{
    const CString s("AT+CMGS=18\r");
    EXPECT_EQ(s.Find("CMGS"), 3);
    EXPECT_EQ(s.Find("OK"), -1);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.Left(2), "AT");
    EXPECT_EQ(s.Mid(8, 2), "18");
    EXPECT_EQ(s.Right(1), "\r");
    EXPECT_EQ(s.ReverseFind('='), 7);
}

TEST(CString, OutOfRangeIsClampedNotRead)
{
    const CString s("abc");
    EXPECT_EQ(s.Left(10), "abc");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Mid(5), "");
    EXPECT_EQ(s.Mid(1, 99), "bc");
    EXPECT_EQ(s.Right(7), "abc");
    EXPECT_EQ(s.Find("c", 9), -1);
}

TEST(CString, CopiesAreIndependent)
{
    CString a("Ru-En");
    CString b = a;
    b.MakeLower();
    EXPECT_EQ(a, "Ru-En");
    EXPECT_EQ(b, "ru-en");
    CString c = a + '!' + "?";
    EXPECT_EQ(c, "Ru-En!?");
}

TEST(CString, LowerCasingTouchesOnlyLatinCapitals)
{
    CString s("HeLp \xC0\xDF");
    s.MakeLower();
    EXPECT_EQ(s, "help \xC0\xDF");
}

TEST(CString, FormatTakesDataVerbatim)
{
    const CString data("%s%n%%");
    CString line;
    line.Format("%s %s\n", "12:00:00", data.GetString());
    EXPECT_EQ(line, "12:00:00 %s%n%%\n");
    EXPECT_EQ(CString::Formatted("AT+CMGS=%d\r", 154), "AT+CMGS=154\r");
    EXPECT_EQ(CString::Formatted("%04X", 0x41F), "041F");
}

TEST(CString, HoldsZeroBytes)
{
    const CString s(std::string("O\0K", 3));
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(s.Find("K"), 2);
}

} // namespace
