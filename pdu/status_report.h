// The SMS-STATUS-REPORT a service centre sends back for a message submitted
// with TP-SRR set (TS 23.040 9.2.2.3), and what its TP-ST says (9.2.3.15).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cstring.h"

struct StatusReport {
    int reference = 0;         // TP-MR: the "+CMGS: <mr>" of the message reported on
    std::string recipient;     // TP-RA: the recipient's digits (semi-octets swapped back, no filler)
    int status = 0;            // TP-ST
    std::string dischargeTime; // TP-DT as "dd.mm.yy hh:mm:ss"
};

// pduText: hex, the service-centre field first (as after "+CDS: <length>"
// or "+CMGR: ..."). Nothing for a PDU that is cut, malformed or no status report.
std::optional<StatusReport> DecodeStatusReport(std::string_view pduText);

// TS 23.040 9.2.3.15: what the network has done with the message.
enum class DeliveryState {
    Delivered, // 0x00-0x1F: the transaction is complete
    Trying,    // 0x20-0x3F: a temporary error, the centre still tries
    Failed,    // 0x40-0x7F: a permanent error, or a temporary one the centre gave up on
};

DeliveryState DeliveryStateOf(int status);

// The TP-ST meaning in Russian (code page 1251), with the value in hex.
CString StatusMeaning(int status);

// Sets TP-SRR (bit 5 of the first octet, TS 23.040 9.2.3.5) in an
// SMS-SUBMIT PDU text whose service-centre field takes scaLength characters.
CString WithStatusReportRequest(const CString& pdu, int scaLength);
