// Decodes an SMS-SUBMIT PDU text (service-centre field first, as written after
// the AT+CMGS prompt, without the Ctrl-Z) back into its fields and text.
#pragma once

#include <string>
#include <string_view>

namespace sim {

struct DecodedSubmit {
    bool ok = false;
    std::string error;        // why decoding failed
    int scaOctets = 0;        // octets of the service-centre field, length octet included
    int tpduOctets = 0;       // octets after the service-centre field (the AT+CMGS count)
    int firstOctet = 0;
    int messageReference = 0;
    std::string number;       // the address digits, filler F removed
    int typeOfAddress = 0;
    int protocolId = 0;
    int dataCoding = 0;
    int validity = 0;
    int userDataLength = 0;   // TP-UDL as sent
    bool concatenated = false;
    int concatReference = 0, concatTotal = 0, concatSequence = 0;
    std::string text;         // the text, UTF-8 (GSM extension table and UCS2 decoded)
};

DecodedSubmit DecodeSubmit(std::string_view pduText);

} // namespace sim
