// Decodes an SMS-SUBMIT PDU text (service-centre field first, as written after
// the AT+CMGS prompt, without the Ctrl-Z) back into its fields and text.
#pragma once

#include <string>
#include <string_view>

namespace sim {

enum class Coding { Gsm7, EightBit, Ucs2 };

struct DecodedSubmit {
    bool ok = false;
    std::string error;  // why decoding failed
    int scaOctets = 0;  // octets of the service-centre field, length octet included
    int tpduOctets = 0; // octets after the service-centre field (the AT+CMGS count)
    int firstOctet = 0;
    int messageReference = 0;
    std::string number; // the address digits, filler F removed
    int typeOfAddress = 0;
    int protocolId = 0;
    int dataCoding = 0;
    int validity = 0;       // relative TP-VP (0..255); -1 when the PDU has none or another format
    int validityFormat = 0; // TP-VPF: 0 none, 1 enhanced, 2 relative, 3 absolute
    int userDataLength = 0; // TP-UDL as sent
    Coding coding = Coding::Gsm7;
    int headerOctets = 0;      // user-data header octets, the UDHL octet included; 0 without TP-UDHI
    std::string serviceCentre; // the service-centre digits, empty for a zero-length field
    bool concatenated = false;
    int concatReference = 0, concatTotal = 0, concatSequence = 0;
    std::string text; // the text, UTF-8 (GSM extension table and UCS2 decoded)
};

DecodedSubmit DecodeSubmit(std::string_view pduText);

// An SMS-STATUS-REPORT PDU text (TS 23.040 9.2.2.3) for the message with
// this TP-MR to number, with TP-ST status: the service-centre field ("00"
// for none), first octet 06, TP-RA international, TP-SCTS 16.12.26 12:00:00
// and TP-DT 16.12.26 12:00:05 (+03:00), TP-ST. Built here, apart from the
// command's own decoder, which the tests judge by it.
std::string StatusReportPdu(int reference, const std::string& number, int status, const std::string& centre);

// "GSM 7-bit", "8-bit" or "UCS2".
const char* CodingName(Coding coding);

// A relative validity period in words ("4 days", "12 hours 30 minutes").
std::string RelativeValidityText(int tpVp);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace sim
