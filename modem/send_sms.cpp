// The dialogue that submits one message in PDU mode (3GPP TS 27.005): a
// script of steps run by the chat engine, stopping at the first failure
// with one log line. A long message repeats the AT+CMGS and PDU steps for
// each of its parts. A SIM that wants its PIN gets it once, by a script of
// its own, and the dialogue runs again.
#include <algorithm>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "modem/at_error.h"
#include "modem/chat.h"
#include "modem/com_port.h"
#include "modem/delivery_reports.h"
#include "modem/reply_parsers.h"
#include "modem/sim_questions.h"
#include "pdu/message.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"
#include "platform/codepage.h"
#include "platform/sys_error.h"

namespace {

using std::chrono::milliseconds;

// A phone left in text entry (by another program, or a run that was
// killed) takes "ATE0\r" as message text and answers nothing: ESC ends that
// entry, and a question goes on a line of its own, as every phone takes it
// (some refuse, cut short or ignore a line of several commands). Its answer
// opens with the information line "+CMGF: <mode>", so whatever comes before
// that line answers the first ATE0 or the ESC, however late (a phone that
// was only slow), and the "OK" after it is the question's own. Then ATE0
// again, with the whole reply time-out, answered in step.
const ChatStep kFormatQuestion{.bytes = "AT+CMGF?\r", .marker = "+CMGF:", .earlierReplies = 2};
const ChatStep kEchoOffAgain{.bytes = "ATE0\r"};
const ChatStep kRecoverySteps[] = {CancelTextEntry(), kFormatQuestion, kEchoOffAgain};
const ChatScript kTextEntryRecovery{kRecoverySteps};

// After a run that left a command unanswered (it gave up, was killed or
// interrupted), its late answers may still come, first: ESC (it may have
// left the phone in text entry), then a harmless question whose answer
// opens with a line of its own, the first of kMarkedQuestions the runs
// before owe no answer to (they count the ones they ask and never read).
// Whatever comes before that line answers earlier commands; each of their
// answers gives the phone the reply time-out again. Should every question
// be owed, the least owed one is asked and that many of its lines passed;
// a count too high (answers lost between two runs, which a closed port
// does not keep) passes this run's own too, and then the phone's silence
// for the reply time-out says it has answered everything: the run goes on,
// unsure (a phone slower than the time-out is silent so too), and keeps
// the counts as they were.
constexpr int kEarlierAnswersWaited = 16;

ChatStep CatchUpQuestion(const OwedAnswers& owed)
{
    const auto least = std::min_element(owed.counts.begin(), owed.counts.end());
    const MarkedQuestion& question = kMarkedQuestions[least - owed.counts.begin()];
    return {.bytes = std::string(question.bytes), .marker = question.marker, .earlierReplies = kEarlierAnswersWaited};
}

// The submission's steps. A phone that answers nothing to ATE0 this long
// may be in text entry.
const ChatStep kEchoOff{.bytes = "ATE0\r", .patience = milliseconds(2000), .recovery = &kTextEntryRecovery};
const ChatStep kPduMode{.bytes = "AT+CMGF=0\r"};
const ChatStep kUcs2Characters{.bytes = "AT+CSCS=UCS2\r"};
const ChatStep kSubmit{.awaited = AwaitedReply::Prompt, .options = kOpensTextEntry}; // "AT+CMGS=<octets>\r"
// The PDU and Ctrl-Z. Once "+CMGS: <mr>" has come the message went: its
// "OK" is waited for a few seconds, not a whole reply time-out (gnokii
// gives up after 10 s).
const ChatStep kBody{.afterReference = milliseconds(5000), .options = kEndsTextEntry | kTakesMessage};

// The PIN's steps: entered once, then the SIM asked until it is ready.
const ChatStep kEnterPin{.onError = OnError::Answers}; // "AT+CPIN=\"<pin>\"\r", never logged
// An old modem never ends "+CPIN: READY" with OK (python-gsmmodem's Wavecom):
// the line counts after a short wait for it.
const ChatStep kAskSim{
    .bytes = "AT+CPIN?\r", .information = "+CPIN:", .afterInformation = milliseconds(500), .onError = OnError::Answers};
// Between two questions to a SIM that is getting ready.
const ChatStep kSimPause{.awaited = AwaitedReply::Nothing, .patience = milliseconds(200)};

// Through a volatile pointer: the PIN's copy in a command does not outlive
// the command.
void WipeBytes(std::string& bytes)
{
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        p[i] = 0;
}

// AT+CMGS takes the TPDU's octet count: the PDU text without the
// service-centre field and the Ctrl-Z, two hex digits per octet.
std::string CmgsCommand(const CString& sca, const CString& pdu)
{
    return CString::Formatted("AT+CMGS=%d\r", (pdu.GetLength() - sca.GetLength() - 1) / 2).str();
}

CString PartSentLine(int part, int parts)
{
    return Ansi(CString::Formatted("Часть %d из %d отослана", part, parts).str());
}

std::vector<ChatStep> OpeningSteps(bool ucs2)
{
    std::vector<ChatStep> steps{kEchoOff, kPduMode};
    if (ucs2)
        steps.push_back(kUcs2Characters);
    return steps;
}

// Parts up to skipped were taken by the phone earlier and go no more.
std::vector<ChatStep> PartSteps(const CString& sca, const std::vector<CString>& pdus, int skipped)
{
    std::vector<ChatStep> steps;
    const int parts = static_cast<int>(pdus.size());
    for (int part = skipped + 1; part <= parts; ++part) {
        const CString& pdu = pdus[part - 1];
        ChatStep submit = WithBytes(kSubmit, CmgsCommand(sca, pdu));
        submit.part = part;
        ChatStep body = WithBytes(kBody, pdu.str());
        body.part = part;
        if (parts > 1)
            body.doneLine = PartSentLine(part, parts);
        steps.push_back(std::move(submit));
        steps.push_back(std::move(body));
    }
    return steps;
}

// One reference per message, shared by its parts; random, so that two
// messages sent one after the other are not joined by the recipient.
int ConcatenationReference() { return static_cast<int>(std::random_device()() & 0xFF); }

bool AsksForPin(const std::string& finalLine)
{
    const auto error = ParseAtError(finalLine);
    return error && MeaningOf(*error).sim == SimTrouble::WantsPin;
}

// One submission: its chat with the phone and what the run has learnt.
// The chat and the reports' routing may outlive it (a session of several
// messages); awaitReports: the reports asked for are waited for before
// Send returns, and the routing put back.
class CSubmission {
public:
    CSubmission(CComPort& port, const CComPort::SendOptions& options, CChat& chat, CDeliveryReports& reports,
                bool awaitReports)
        : m_port(port), m_options(options), m_chat(chat), m_reports(reports), m_awaitReports(awaitReports)
    {
        m_chat.Owe(options.owed);
    }

    SendResult Send(const CString& sca, const std::vector<CString>& pdus, bool ucs2, const CString& recipient);
    bool RefusedForNow() const { return m_refusedForNow; }
    const std::string& LastErrorResult() const { return m_lastErrorResult; }

private:
    SendResult CatchUp();
    SendResult RunDialogue(const std::vector<ChatStep>& opening, const std::vector<ChatStep>& parts);
    void PartDone(const ChatStep& step, const WaitOutcome& outcome, int& partsSent);
    void TellTaken(int reference);
    bool PinMayHelp(const WaitOutcome& outcome, int partsSent) const;
    SendResult EnterPin();
    std::optional<std::string> Ask(std::span<const SimQuestion> questions, WaitOutcome& last);
    std::optional<SendResult> PinMayNotBeEntered();
    std::optional<SendResult> EarlierEntryForbids();
    SendResult QuestionFailed(const WaitOutcome& outcome);
    void RememberRefusal();
    bool WaitForSimReady();
    void LogWaitFailure(const WaitOutcome& outcome);

    CComPort& m_port;
    const CComPort::SendOptions& m_options;
    CChat& m_chat;
    CDeliveryReports& m_reports;
    bool m_awaitReports;
    bool m_pinEntered = false;
    // The PIN's tries left before this run enters it; -1: not told.
    int m_triesBefore = -1;
    // The dialogue stopped on the SIM's request for its PIN, unlogged.
    bool m_pinWanted = false;
    bool m_refusedForNow = false;
    // The catch-up ended on the phone's silence: a final result where the
    // prompt was due then more likely answered an earlier command.
    bool m_maybeOutOfStep = false;
    std::string m_lastErrorResult;
    // The TP-MR of each part sent (-1: none given).
    std::vector<int> m_references;
    std::string m_recipient; // the number as the PDU carries it
    int m_parts = 0;
    // The part whose PDU is being answered (0: none), and whether its
    // "+CMGS" has been told.
    int m_partInFlight = 0;
    bool m_partTold = false;
    // The prompt came and the PDU went; its final result has not.
    bool m_pduPending = false;
};

SendResult CSubmission::Send(const CString& sca, const std::vector<CString>& pdus, bool ucs2, const CString& recipient)
{
    m_recipient = recipient.str();
    const std::vector<ChatStep> opening = OpeningSteps(ucs2);
    const int skipped = std::min(static_cast<int>(pdus.size()), static_cast<int>(m_options.takenReferences.size()));
    const std::vector<ChatStep> parts = PartSteps(sca, pdus, skipped);
    m_parts = static_cast<int>(pdus.size());
    if (m_options.catchUp)
        if (const SendResult caughtUp = CatchUp(); caughtUp != SendResult::Sent)
            return caughtUp;
    m_port.m_referenceRead = [this](int reference) { TellTaken(reference); };
    SendResult result = RunDialogue(opening, parts);
    if (m_pinWanted) {
        m_pinWanted = false;
        result = EnterPin();
        if (result == SendResult::Sent)
            result = RunDialogue(opening, parts);
    }
    m_port.m_referenceRead = nullptr;
    if (!m_reports.Asked()) {
        m_reports.RestoreKept(result);
        return result;
    }
    if (!m_awaitReports)
        return result;
    if (result == SendResult::Sent)
        result = m_reports.Routed() ? m_reports.Await(m_references, m_recipient) : SendResult::DeliveryUnknown;
    m_reports.Restore(result);
    return result;
}

// Sent when the phone is in step. A failure is never the phone's refusal
// of this message: what it said may have answered a run before.
SendResult CSubmission::CatchUp()
{
    WaitOutcome outcome = m_chat.Step(CancelTextEntry());
    if (outcome.end == WaitOutcome::End::Matched)
        outcome = m_chat.Step(CatchUpQuestion(m_chat.Owed()));
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    if (outcome.end == WaitOutcome::End::Matched || outcome.markerSeen)
        return SendResult::Sent;
    // Nothing but earlier answers, then silence for the whole time-out.
    const bool quiet = (outcome.end == WaitOutcome::End::Silent || outcome.end == WaitOutcome::End::ErrorResult) &&
                       !outcome.finalPastRestarts;
    if (quiet) {
        m_maybeOutOfStep = true;
        return SendResult::Sent;
    }
    LogWaitFailure(outcome);
    return SendResult::NoAnswer;
}

// The opening, the reports' routing when asked for, then every part.
SendResult CSubmission::RunDialogue(const std::vector<ChatStep>& opening, const std::vector<ChatStep>& parts)
{
    m_references = m_options.takenReferences;
    m_references.resize(std::min(m_references.size(), static_cast<size_t>(m_parts)));
    int partsSent = static_cast<int>(m_references.size());
    m_pduPending = false;
    WaitOutcome outcome = m_chat.Run(opening);
    if (outcome.end == WaitOutcome::End::Matched && m_reports.Asked())
        outcome = m_reports.Route();
    if (outcome.end == WaitOutcome::End::Matched)
        outcome =
            m_chat.Run(parts, [&](const ChatStep& step, const WaitOutcome& done) { PartDone(step, done, partsSent); });
    const bool bodyUnanswered = m_pduPending && outcome.end == WaitOutcome::End::Silent;
    m_partInFlight = 0;
    if (outcome.end == WaitOutcome::End::Matched) {
        m_port.m_log.Write(Ansi("СМС отослана"));
        return SendResult::Sent;
    }
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    if (PinMayHelp(outcome, partsSent)) {
        m_pinWanted = true;
        return SendResult::Refused;
    }
    LogWaitFailure(outcome);
    if (bodyUnanswered && m_port.DeadlinePassed())
        m_port.m_log.Write(Ansi("СМС, возможно, отослана: телефон получил её, но не ответил до конца срока работы"));
    if (m_maybeOutOfStep && outcome.end == WaitOutcome::End::ErrorResult &&
        ClassifyAtLine(outcome.finalLine) == AtLineKind::Ok)
        return SendResult::NoAnswer;
    if (partsSent > 0) {
        m_port.m_log.Write(Ansi(
            CString::Formatted("Сообщение отослано не полностью: отослано частей %d из %d", partsSent, m_parts).str()));
        return SendResult::PartlySent;
    }
    return outcome.end == WaitOutcome::End::ErrorResult ? SendResult::Refused : SendResult::NoAnswer;
}

// The prompt came: the part's PDU goes next. The body done: the part went.
void CSubmission::PartDone(const ChatStep& step, const WaitOutcome& done, int& partsSent)
{
    if (step.options & kOpensTextEntry) {
        m_partInFlight = step.part;
        m_partTold = false;
        m_pduPending = true;
        if (m_options.pduWritten)
            m_options.pduWritten(step.part);
        return;
    }
    if (!(step.options & kTakesMessage))
        return;
    m_pduPending = false;
    partsSent = step.part;
    m_references.push_back(done.reference);
    TellTaken(done.reference);
}

// Once per part, as soon as its reference is known.
void CSubmission::TellTaken(int reference)
{
    if (m_partTold || m_partInFlight == 0)
        return;
    m_partTold = true;
    if (m_options.partTaken)
        m_options.partTaken(m_partInFlight, reference);
}

// A PIN is entered once in a run, and only before any part went.
bool CSubmission::PinMayHelp(const WaitOutcome& outcome, int partsSent) const
{
    return outcome.end == WaitOutcome::End::ErrorResult && AsksForPin(outcome.finalLine) && !m_options.pin.IsEmpty() &&
           !m_pinEntered && partsSent == 0;
}

// What the first question the modem knows answers; none when no question
// is answered. A question stops the asking when the phone does not answer
// it at all (last says how).
std::optional<std::string> CSubmission::Ask(std::span<const SimQuestion> questions, WaitOutcome& last)
{
    for (const SimQuestion& question : questions) {
        last = m_chat.Step(QuestionStep(question));
        if (last.end == WaitOutcome::End::Matched) {
            if (auto answer = AnswerIn(question, last.lines))
                return answer;
        } else if (last.end != WaitOutcome::End::ErrorResult) {
            return std::nullopt;
        }
    }
    last.end = WaitOutcome::End::Matched;
    return std::nullopt;
}

SendResult CSubmission::QuestionFailed(const WaitOutcome& outcome)
{
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    LogWaitFailure(outcome);
    return SendResult::NoAnswer;
}

// Before the PIN goes: which SIM it is (where the modem tells it), whether
// it refused this PIN before, and how many tries it has left. The run's
// end when the PIN may not be entered.
std::optional<SendResult> CSubmission::PinMayNotBeEntered()
{
    const CLog& log = m_port.m_log;
    WaitOutcome asked;
    CRefusedPins* refusals = m_options.refusedPins;
    if (refusals) {
        if (const auto iccid = Ask(IccidQuestions(), asked))
            refusals->SetSim(*iccid);
        if (asked.end != WaitOutcome::End::Matched)
            return QuestionFailed(asked);
        // The same SIM may be reached through another port of its modem:
        // one run at a time asks it and enters a PIN, for as long as a run
        // may take to (its questions, the PIN, the SIM getting ready).
        const auto hold = refusals->HoldSim(3 * m_port.ReplyTimeoutOf(), [this] { return m_port.Interrupted(); });
        if (hold == CRefusedPins::Hold::Interrupted)
            return SendResult::Interrupted;
        if (hold == CRefusedPins::Hold::Busy) {
            log.Write(Ansi("PIN-код в эту SIM-карту вводит другой запуск программы (через другой порт модема): "
                           "PIN-код не вводится. Повторите отправку позже"));
            return SendResult::Refused;
        }
        if (refusals->WasRefused(m_options.pin)) {
            log.Write(Ansi("PIN-код из RIVAZIVOV_PIN SIM-карта уже отвергла: он не вводится снова, чтобы не "
                           "заблокировать SIM-карту. Задайте в RIVAZIVOV_PIN верный PIN-код (запись об отказе: ") +
                      refusals->Record() + ")");
            return SendResult::Refused;
        }
    }
    const auto tries = Ask(PinTriesQuestions(), asked);
    if (asked.end != WaitOutcome::End::Matched)
        return QuestionFailed(asked);
    m_triesBefore = tries ? std::stoi(*tries) : -1;
    if (const std::optional<SendResult> ended = EarlierEntryForbids())
        return ended;
    if (tries && m_triesBefore <= kPinTriesKept) {
        log.Write(Ansi(CString::Formatted("Попыток ввода PIN-кода у SIM-карты осталось: %d. PIN-код не вводится, "
                                          "чтобы не заблокировать SIM-карту: введите его вручную (AT+CPIN=\"PIN-код\" "
                                          "в терминале) или в телефоне",
                                          m_triesBefore)
                           .str()));
        return SendResult::Refused;
    }
    return std::nullopt;
}

// An earlier run entered this PIN and saw no answer (it was ended, or the
// phone fell silent): the SIM may have counted it wrong. It did not where
// it still has the tries it had then; where it has fewer, it refused the
// PIN; where the modem does not tell, nobody knows, and the PIN waits for
// the user.
std::optional<SendResult> CSubmission::EarlierEntryForbids()
{
    CRefusedPins* refusals = m_options.refusedPins;
    const std::optional<int> before = refusals ? refusals->EntryUnanswered(m_options.pin) : std::nullopt;
    if (!before || (*before >= 0 && m_triesBefore >= *before))
        return std::nullopt;
    const CLog& log = m_port.m_log;
    if (*before >= 0 && m_triesBefore >= 0) {
        log.Write(Ansi("SIM-карта отвергла PIN-код из RIVAZIVOV_PIN при прошлом вводе, ответ на который не был "
                       "получен: он не вводится снова, чтобы не заблокировать SIM-карту. Задайте в RIVAZIVOV_PIN "
                       "верный PIN-код"));
        RememberRefusal();
        return SendResult::Refused;
    }
    log.Write(Ansi("PIN-код из RIVAZIVOV_PIN уже вводился, но ответ SIM-карты не был получен, а сколько попыток у "
                   "неё осталось, модем не сообщает: PIN-код не вводится снова, чтобы не заблокировать SIM-карту. "
                   "Если он верный, введите его вручную (AT+CPIN=\"PIN-код\" в терминале) или удалите запись (") +
              refusals->Record() + ")");
    return SendResult::Refused;
}

// The refusal kept for the next runs: the same PIN is not entered again.
void CSubmission::RememberRefusal()
{
    CRefusedPins* refusals = m_options.refusedPins;
    if (!refusals)
        return;
    PlatformFailure failure;
    if (refusals->Remember(m_options.pin, failure))
        m_port.m_log.Write(Ansi("Этот PIN-код больше не будет вводиться, пока в RIVAZIVOV_PIN не задан другой"));
    else
        m_port.m_log.Write(Ansi("Не удалось запомнить отказ SIM-карты от PIN-кода: ") +
                           SystemErrorTextOrCode(failure.code) + " (" + refusals->Record() + ")");
}

// AT+CPIN="<pin>" once, when the SIM may take it; Sent when the SIM took it
// and is ready.
SendResult CSubmission::EnterPin()
{
    m_pinEntered = true;
    // The SIM is another run's to enter a PIN into once this one is done.
    struct SimHold {
        CRefusedPins* refusals;
        ~SimHold()
        {
            if (refusals)
                refusals->ReleaseSim();
        }
    } const simHold{m_options.refusedPins};
    if (const std::optional<SendResult> ended = PinMayNotBeEntered())
        return *ended;
    // Kept before it goes: should this run see no answer, the next one
    // knows the SIM may have counted it.
    if (m_options.refusedPins) {
        PlatformFailure unkept;
        m_options.refusedPins->RememberEntry(m_options.pin, m_triesBefore, unkept);
    }
    ChatStep entry = WithBytes(kEnterPin, "AT+CPIN=\"" + m_options.pin.str() + "\"\r");
    const WaitOutcome outcome = m_chat.Step(entry);
    WipeBytes(entry.bytes);
    if (outcome.end == WaitOutcome::End::Interrupted)
        return SendResult::Interrupted;
    if (outcome.end == WaitOutcome::End::ErrorResult)
        m_port.m_log.Write(Ansi("SIM-карта не приняла PIN-код"));
    if (outcome.end != WaitOutcome::End::Matched) {
        LogWaitFailure(outcome);
        if (outcome.end == WaitOutcome::End::ErrorResult)
            RememberRefusal();
        return outcome.end == WaitOutcome::End::ErrorResult ? SendResult::Refused : SendResult::NoAnswer;
    }
    m_port.m_log.Write(Ansi("PIN-код SIM-карты введён"));
    if (m_options.refusedPins)
        m_options.refusedPins->Forget();
    if (WaitForSimReady())
        return SendResult::Sent;
    if (m_port.Interrupted())
        return SendResult::Interrupted;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_port.ReplyTimeoutOf()).count();
    m_port.m_log.Write(
        Ansi(CString::Formatted("SIM-карта не готова после ввода PIN-кода за %d с", static_cast<int>(seconds)).str()));
    return SendResult::NoAnswer;
}

// Asks AT+CPIN? until the SIM says READY, within the reply time-out; a SIM
// that wants anything else (its PUK) is not waited for.
bool CSubmission::WaitForSimReady()
{
    const auto deadline = std::min(std::chrono::steady_clock::now() + m_port.ReplyTimeoutOf(), m_port.Deadline());
    while (!m_port.Interrupted() && std::chrono::steady_clock::now() < deadline) {
        const WaitOutcome outcome = m_chat.Step(kAskSim);
        const auto state = ParseSimState(outcome.information);
        const bool answered = outcome.end == WaitOutcome::End::Matched ||
                              (outcome.end == WaitOutcome::End::Silent && outcome.informationCame);
        if (answered && state && state->ready)
            return true;
        if (answered && state && state->code.find("PUK") != std::string::npos)
            return false;
        if (!answered && outcome.end != WaitOutcome::End::ErrorResult)
            return false;
        m_chat.Step(kSimPause);
    }
    return false;
}

// Says what ended a failed step, then the no-reply line: the phone's final
// result with its meaning, or its silence. A failed port has already been
// logged by the receive thread; a failed write has a line of its own.
void CSubmission::LogWaitFailure(const WaitOutcome& outcome)
{
    const CLog& log = m_port.m_log;
    switch (outcome.end) {
    case WaitOutcome::End::WriteFailed: log.Write(Ansi("Ошибка записи в порт")); return;
    case WaitOutcome::End::ErrorResult: {
        CString line = Ansi("Ответ телефона: ") + CString(outcome.finalLine);
        const auto error = ParseAtError(outcome.finalLine);
        const CString meaning = error ? MeaningText(*error) : CString();
        if (!meaning.IsEmpty())
            line += " (" + meaning + ")";
        log.Write(line);
        // The phone has answered: no line may then say that it did not.
        m_refusedForNow = error && MeaningOf(*error).temporary;
        m_lastErrorResult = outcome.finalLine;
        return;
    }
    case WaitOutcome::End::Silent: {
        if (m_port.DeadlinePassed()) {
            log.Write(Ansi(CString::Formatted("Срок работы истёк (--deadline %d с): телефон не ответил вовремя",
                                              m_port.DeadlineSeconds())
                               .str()));
            break;
        }
        // What the step waited in all: a recovery's waits after its patience included.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(outcome.waited).count();
        log.Write(Ansi(CString::Formatted("Телефон не ответил за %d с", static_cast<int>(seconds)).str()));
        break;
    }
    default: break;
    }
    log.Write(Ansi("Ответ на команду от порта не получен, либо произошла ошибка посылки команды"));
}

} // namespace

SendResult CComPort::SendSms(CString sca, CString number, CString text, int ucs2)
{
    return SendSms(sca, number, Cp1251TextToUnicode(text.str()), ucs2);
}

SendResult CComPort::SendSms(CString sca, CString number, const std::u32string& text, int ucs2)
{
    CChat chat(*this, kRoutedReports);
    CDeliveryReports reports(chat, m_log, m_sendOptions.reportWait, m_sendOptions.portName);
    return Submit(chat, reports, true, sca, number, text, ucs2);
}

SendResult CComPort::Submit(CChat& chat, CDeliveryReports& reports, bool awaitReports, const CString& sca,
                            const CString& number, const std::u32string& text, int ucs2)
{
    m_log.Write(Ansi("Посылка смс"));
    CMessage message(m_log);
    const int reference =
        m_sendOptions.concatenationReference >= 0 ? m_sendOptions.concatenationReference : ConcatenationReference();
    std::vector<CString> pdus = message.MakePdus(sca, number, text, ucs2 != 0, reference);
    if (m_sendOptions.reportWait.count() > 0)
        for (CString& pdu : pdus)
            pdu = WithStatusReportRequest(pdu, sca.GetLength());
    if (pdus.empty()) {
        m_log.Write(CMessage::LengthRefusal(text, ucs2 != 0));
        return SendResult::TooLong;
    }
    CSubmission submission(*this, m_sendOptions, chat, reports, awaitReports);
    const SendResult result = submission.Send(sca, pdus, ucs2 != 0, number);
    m_refusedForNow = submission.RefusedForNow();
    m_lastErrorResult = submission.LastErrorResult();
    return result;
}

CReportSession::CReportSession(CComPort& port)
    : m_port(port), m_chat(std::make_unique<CChat>(port, kRoutedReports)),
      m_reports(
          std::make_unique<CDeliveryReports>(*m_chat, port.m_log, std::chrono::seconds(1), port.m_sendOptions.portName))
{
}

CReportSession::~CReportSession() { End(); }

SendResult CReportSession::Send(const CString& sca, const CString& number, const std::u32string& text, int ucs2)
{
    m_used = true;
    m_last = m_port.Submit(*m_chat, *m_reports, false, sca, number, text, ucs2);
    return m_last;
}

std::vector<StatusReport> CReportSession::Take(std::chrono::milliseconds patience, const Awaited& awaited,
                                               std::chrono::steady_clock::time_point until)
{
    std::vector<StatusReport> reports = m_reports->Collect(awaited, until);
    if (reports.empty() && patience.count() > 0 && !m_port.Interrupted()) {
        m_reports->WaitForOne(patience);
        reports = m_reports->Collect(awaited, until);
    }
    return reports;
}

bool CReportSession::Routed() const { return m_reports->Routed(); }

void CReportSession::End()
{
    if (m_used)
        m_reports->Restore(m_last); // a phone that stopped answering is not asked
    m_used = false;
}
