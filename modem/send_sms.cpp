// The dialogue that submits one message in PDU mode (3GPP TS 27.005): a
// table of steps, each a write and the text that completes it, walked by
// one loop that stops at the first failure with one log line. A long
// message repeats the AT+CMGS and PDU steps for each of its parts.
#include <random>
#include <vector>

#include "modem/com_port.h"
#include "modem/error_meanings.h"
#include "pdu/message.h"
#include "platform/ansi.h"
#include "platform/codepage.h"

namespace {

struct DialogueStep {
    CString bytes;    // written exactly as they stand
    CString expected; // the reply text that completes the step
    CString doneLine; // logged once the step is complete; empty for none
};

// AT+CMGS takes the TPDU's octet count: the PDU text without the
// service-centre field and the Ctrl-Z, two hex digits per octet.
CString CmgsCommand(const CString& sca, const CString& pdu)
{
    return CString::Formatted("AT+CMGS=%d\r", (pdu.GetLength() - sca.GetLength() - 1) / 2);
}

CString PartSentLine(int part, int parts)
{
    return Ansi(CString::Formatted("Часть %d из %d отослана", part, parts).str());
}

std::vector<DialogueStep> SubmissionSteps(const CString& sca, const std::vector<CString>& pdus, bool ucs2)
{
    std::vector<DialogueStep> steps{{"ATE0\r", "OK", ""}, {"AT+CMGF=0\r", "OK", ""}};
    if (ucs2)
        steps.push_back({"AT+CSCS=UCS2\r", "OK", ""});
    const int parts = static_cast<int>(pdus.size());
    for (int part = 1; part <= parts; ++part) {
        const CString& pdu = pdus[part - 1];
        steps.push_back({CmgsCommand(sca, pdu), ">", ""});
        steps.push_back({pdu, "OK", parts > 1 ? PartSentLine(part, parts) : CString()});
    }
    return steps;
}

// One reference per message, shared by its parts; random, so that two
// messages sent one after the other are not joined by the recipient.
int ConcatenationReference()
{
    return static_cast<int>(std::random_device()() & 0xFF);
}

} // namespace

int CComPort::SendSms(CString sca, CString number, CString text, int ucs2)
{
    return SendSms(sca, number, Cp1251TextToUnicode(text.str()), ucs2);
}

int CComPort::SendSms(CString sca, CString number, const std::u32string& text, int ucs2)
{
    m_log.Write(Ansi("Посылка смс"));
    CMessage message(m_log);
    const std::vector<CString> pdus = message.MakePdus(sca, number, text, ucs2 != 0, ConcatenationReference());
    if (pdus.empty()) {
        m_log.Write(CMessage::LengthRefusal(text, ucs2 != 0));
        return 0;
    }
    for (const DialogueStep& step : SubmissionSteps(sca, pdus, ucs2 != 0)) {
        if (!Write(step.bytes)) {
            m_log.Write(Ansi("Ошибка записи в порт"));
            return 0;
        }
        if (!WaitForResponse(step.expected)) {
            LogWaitFailure();
            return 0;
        }
        if (!step.doneLine.IsEmpty())
            m_log.Write(step.doneLine);
    }
    m_log.Write(Ansi("СМС отослана"));
    return 1;
}

// Says what ended a failed wait, right before the no-reply line: the
// phone's error result with its meaning, or its silence. A failed port has
// already been logged by the receive thread.
void CComPort::LogWaitFailure()
{
    if (m_lastWaitEnd == WaitEnd::ErrorResult) {
        CString line = Ansi("Ответ телефона: ") + m_lastErrorLine;
        const CString meaning = ErrorMeaning(m_lastErrorLine);
        if (!meaning.IsEmpty())
            line += " (" + meaning + ")";
        m_log.Write(line);
    } else if (m_lastWaitEnd == WaitEnd::TimedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_replyTimeout).count();
        m_log.Write(Ansi(CString::Formatted("Телефон не ответил за %d с", static_cast<int>(seconds)).str()));
    }
    m_log.Write(Ansi("Ответ на команду от порта не получен, либо произошла ошибка посылки команды"));
}
