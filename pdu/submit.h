// Assembly of one SMS-SUBMIT PDU text from its varying fields, and the two
// field rules it needs (also CMessage's ByteToHex and EncodeNumber).
#pragma once

#include <string>
#include <string_view>

#include "platform/cstring.h"

// TP-MTI SMS-SUBMIT with a relative validity period; 0x51 adds TP-UDHI.
inline constexpr const char* kFirstOctetSingle = "11";
inline constexpr const char* kFirstOctetWithHeader = "51";
inline constexpr const char* kDcs7Bit = "00";
inline constexpr const char* kDcsUcs2 = "08";

struct SubmitFields {
    const CString& sca;
    const char* firstOctet;
    const CString& number;
    const char* dataCoding;
    int userDataLength;          // TP-UDL: septets (7-bit) or octets (UCS2)
    const std::string& userData; // hex, header included
};

// sca | first octet | TP-MR 00 | address length | 91 | address digits |
// TP-PID 00 | TP-DCS | TP-VP AA (4 days) | TP-UDL | TP-UD | Ctrl-Z
CString AssembleSubmit(const SubmitFields& fields);

// n / 16 in upper-case hex without leading zeros, then n % 16 as one digit.
std::string CountAsHex(int n);
// Swapped semi-octets, an "F" added to an odd count; characters copied as they are.
std::string SwappedDigits(std::string_view number);

// The service-centre address field (TS 24.011 8.2.5.1, TS 23.040 9.1.2.5):
// "00" (the phone's own centre) for no digits, otherwise its octet count,
// international type 91 and the swapped semi-octets.
std::string ServiceCentreField(std::string_view digits);
