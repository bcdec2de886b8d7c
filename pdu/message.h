// CMessage: builds the text the phone takes after the AT+CMGS prompt in PDU
// mode: the service-centre field, an SMS-SUBMIT TPDU (3GPP TS 23.040) as
// upper-case hex, and one Ctrl-Z. The text goes out either in the GSM 7-bit
// default alphabet with its extension table (TS 23.038) or as UCS2, written
// as UTF-16 (a character beyond the Basic Multilingual Plane as a surrogate
// pair).
//
// The text is Unicode (code points). Every builder also takes a code page
// 1251 text, which is mapped to Unicode by the program's one table and then
// takes the same path.
#pragma once

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/cstring.h"

class CMessage {
public:
    CMessage() = default;
    explicit CMessage(const CLog& log) : m_log(log) {}
    virtual ~CMessage() = default;

    // --- One SMS-SUBMIT -------------------------------------------------
    // sca is copied to the front unchanged, number is carried character by
    // character, nothing is validated or logged. A text longer than one SMS
    // is still encoded whole into one PDU (MakePdus splits it).
    static CString MakePdu7Bit(const CString& sca, const CString& number, const std::u32string& text);
    static CString MakePduUcs2(const CString& sca, const CString& number, const std::u32string& text);
    static CString MakePdu7Bit(const CString& sca, const CString& number, const CString& text);
    static CString MakePduUcs2(const CString& sca, const CString& number, const CString& text);

    // n as hex: n / 16 in upper-case hex without leading zeros, then n % 16
    // as one digit. Two digits for 0..255; from 256 up it gives three or more
    // ("100" for 256, "FFF" for 4095), so the field no longer fills one
    // octet. Defined for n >= 0.
    static CString ByteToHex(int n);
    // Address digits: swapped semi-octets, an "F" added to an odd count.
    static CString EncodeNumber(const CString& number);

    // GSM 7-bit user data: the text mapped to the default alphabet (escapes
    // for the extension table, "?" for a character without a GSM form),
    // packed as TS 23.038 packs septets. The spare bits of a last partial
    // octet hold the low-order bits of the septet 0x30.
    static CString Encode7Bit(const CString& text);
    // Bits 6..0 of ch as a 7-character text of "0" and "1".
    static CString CharToSeptet(unsigned char ch);
    // A text of "0"/"1" read in groups of four from the left, one upper-case
    // hex digit per whole group.
    static CString BitsToHex(const CString& bits);
    // UCS2 user data: the UTF-16 code units of the text, four hex digits each.
    static CString EncodeUcs2(const CString& text);

    // True when every character has a form in the GSM 7-bit default
    // alphabet or its extension table (none would become "?").
    static bool FitsGsm7Bit(const std::u32string& text);
    static bool FitsGsm7Bit(const CString& text);
    // Septets of the text after mapping; an extension character counts two.
    static int CountSeptets(const CString& text);
    // What the text takes on air: septets in 7-bit (an escape pair counts
    // two), UTF-16 code units in UCS2 (a surrogate pair counts two).
    static int OnAirLength(const std::u32string& text, bool ucs2);

    // --- Long messages (concatenated SMS, TS 23.040 9.2.3.24.1) ----------
    // Lengths on air: septets, or UTF-16 code units.
    static constexpr int kMaxParts = 255;
    static constexpr int kSingle7BitSeptets = 160;
    static constexpr int kSingleUcs2Units = 70;
    static constexpr int kPart7BitSeptets = 153;
    static constexpr int kPartUcs2Units = 67;

    // The PDU texts of one message, one per part. A text that fits one SMS
    // gives exactly the PDU of MakePdu7Bit / MakePduUcs2. A longer one gives
    // parts with a concatenation header carrying reference (its low 8 bits),
    // the part count and the 1-based part number; an escape pair or a
    // surrogate pair is never split between two parts. Empty when the text
    // needs more than kMaxParts parts.
    static std::vector<CString> MakePdus(const CString& sca, const CString& number, const std::u32string& text,
                                         bool ucs2, int reference);
    static std::vector<CString> MakePdus(const CString& sca, const CString& number, const CString& text, bool ucs2,
                                         int reference);
    // Parts the text needs: 1 when it fits one SMS; may exceed kMaxParts.
    static int CountParts(const std::u32string& text, bool ucs2);
    static int CountParts(const CString& text, bool ucs2);
    // The most kMaxParts parts can carry on air, this text's own characters
    // in order and, past its end, one-unit characters: less than the full
    // kMaxParts parts by what the pairs that moved on to a next part left
    // empty. For a text that is too long it is what its leading characters
    // that fit take.
    static int MaxOnAirLength(const std::u32string& text, bool ucs2);

    // The line that refuses a text too long for kMaxParts parts, with its
    // length on air and the most it may have; empty when the text fits.
    static CString LengthRefusal(const std::u32string& text, bool ucs2);

    CLog m_log;
};
