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

// The recipient's number with its last digit changed: another recipient.
std::string OtherNumber(std::string number)
{
    if (!number.empty())
        number.back() = number.back() == '9' ? '0' : static_cast<char>(number.back() + 1);
    return number;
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
    for (int other = 0; other < m_behaviour.othersStored; ++other)
        text += RoutedReport(
            modem, StatusReportPdu((reference + 100 + other) % 256, submit.number, 0x00, modem.serviceCentre));
    if (m_behaviour.fault == F::OtherReference)
        text += RoutedReport(modem, StatusReportPdu((reference + 100) % 256, submit.number, 0x00, modem.serviceCentre));
    if (m_behaviour.fault == F::OtherRecipient)
        text += RoutedReport(modem, StatusReportPdu(reference, OtherNumber(submit.number), 0x41, modem.serviceCentre));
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
