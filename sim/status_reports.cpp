// Status reports: built by the independent encoder in pdu_decode.h, put
// on the line as +CDS or stored for AT+CMGR behind +CDSI.
#include "sim/status_reports.h"

namespace sim {

namespace {

// +CDS with the PDU for ds 1; +CDSI with the index it is stored at for ds 2.
std::string RoutedReport(Modem& modem, const std::string& pdu)
{
    if (RoutingDs(modem.settings.cnmi) == 2) {
        const int index = modem.nextIndex++;
        modem.storedReports[index] = pdu;
        return "\r\n+CDSI: \"SM\"," + std::to_string(index) + "\r\n";
    }
    const int scaOctets = 1 + std::stoi(pdu.substr(0, 2), nullptr, 16);
    return "\r\n+CDS: " + std::to_string(static_cast<int>(pdu.size() / 2) - scaOctets) + "\r\n" + pdu + "\r\n";
}

} // namespace

std::string StatusReports::For(Modem& modem, const DecodedSubmit& submit, int reference)
{
    constexpr int kStatusReportRequest = 0x20;
    const int ds = RoutingDs(modem.settings.cnmi);
    if (!(submit.firstOctet & kStatusReportRequest) || (ds != 1 && ds != 2))
        return {};
    using F = ReportBehaviour::Fault;
    std::string text;
    if (m_behaviour.fault == F::OtherReference)
        text += RoutedReport(modem, StatusReportPdu((reference + 100) % 256, submit.number, 0x00, modem.serviceCentre));
    for (const int status : m_behaviour.statuses) {
        std::string pdu = StatusReportPdu(reference, submit.number, status, modem.serviceCentre);
        if (m_behaviour.fault == F::Cut)
            pdu.resize(pdu.size() / 2);
        if (m_behaviour.fault == F::Malformed)
            pdu.replace(pdu.size() / 2, 2, "ZZ");
        m_journal.Event("status report: +CMGS " + std::to_string(reference) + ", TP-ST " + std::to_string(status));
        text += RoutedReport(modem, pdu);
    }
    return text;
}

} // namespace sim
