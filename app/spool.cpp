/*
 * Keeps messages as files in a spool folder and sends them later, with one sender process at work
 * per port. A spooling call writes a waiting file, then starts a detached copy of this program
 * unless the port's lock is held; that copy takes the lock, rereads the folder before each message
 * and sends the oldest. Progress is appended to the message's own file, so a later sender can
 * resume from it, and the ending of the file's name tells waiting, failed and set-aside messages
 * apart. The order matters on both sides: the file must be in place before the lock is looked at,
 * and a sender looks at the folder once more after letting the lock go.
 */
#include "app/spool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>

#include "app/spool_message.h"
#include "modem/com_port.h"
#include "pdu/status_report.h"
#include "platform/ansi.h"
#include "platform/command_line.h"
#include "platform/detached_process.h"
#include "platform/environment.h"
#include "platform/event.h"
#include "platform/interruption.h"
#include "platform/module_path.h"
#include "platform/private_memory.h"
#include "platform/spool_files.h"
#include "platform/system_log.h"

namespace {

// The endings are the whole state of a spooled file: a change of state is a rename, and the
// messages' ids stay the same through it. Each holds its leading dot, because ParseName returns
// the state with the dot.
constexpr char kWaiting[] = ".sms";
constexpr char kFailed[] = ".failed";
constexpr char kSetAside[] = ".bad";
constexpr char kLock[] = ".lock";

// Wall-clock seconds since the epoch. Times kept in spool files must mean the same to another
// process, so they use this clock, while waits inside one sender use the steady clock.
int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool EndsWith(const std::string& name, std::string_view suffix)
{
    // The strict size test means that a name consisting of the suffix alone does not match.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Builds the file name prefix that ties a message to its port: up to 32 ASCII letters and digits
// of the path's last component, a dash and eight hex digits of a hash. For "/dev/ttyUSB0" it is
// "ttyUSB0-" and the digits. The key never holds a dot, and ParseName depends on that. A changed
// scheme would strand messages already spooled, since senders look for the new key.
std::string SpoolPortKey(const std::string& systemName)
{
    // The hash runs over the full name, so two paths with the same last component still get
    // different keys, barring a collision. The cast to unsigned char keeps bytes above 127 from
    // being sign-extended, so the key does not depend on whether char is signed.
    uint32_t hash = 2166136261u;
    for (const char c : systemName)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    const size_t slash = systemName.find_last_of("/\\");
    std::string base;
    for (const char c : systemName.substr(slash == std::string::npos ? 0 : slash + 1))
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) && base.size() < 32)
            base += c;
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08x", hash);
    // A name with no ASCII letter or digit in its last component still gets a readable key; only
    // the hash then tells such ports apart.
    return (base.empty() ? "port" : base) + tail;
}

namespace {

std::string PortKey(const std::string& systemName) { return SpoolPortKey(systemName); }

// The name the port is opened by and its key is made from. Spooling, sending and checking must all
// take it from here, or a message's key would not match its sender's.
std::string SystemName(const PreparedMessage& message)
{
    return message.portPath.empty() ? message.port.str() : message.portPath;
}

// A name of the spool: key.id.state; empty parts when it is no such name.
struct SpoolName {
    std::string key, id, state;
};

SpoolName ParseName(const std::string& name)
{
    // The key ends at the first dot and the state starts at the last one. "k.i.sms" gives "k", "i"
    // and ".sms"; a lock file "k.lock" has a single dot, so it comes back with empty parts and is
    // passed over wherever messages are looked for.
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    if (first == std::string::npos || first == 0 || last == first)
        return {};
    return {name.substr(0, first), name.substr(first + 1, last - first - 1), name.substr(last)};
}

// The message's id: when it was spooled (UTC, to the microsecond) and by
// which process; ids sort as the messages came.
std::string NewId()
{
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    // Microseconds since midnight UTC, split by division. 47109000042 gives 13 hours, 785 % 60 = 5
    // minutes, 47109 % 60 = 9 seconds and 42 microseconds, written "130509-000042". The fixed
    // widths up to here make text order the same as time order.
    const int64_t inDay =
        micros - std::chrono::duration_cast<std::chrono::microseconds>(day.time_since_epoch()).count();
    char id[64];
    std::snprintf(id, sizeof id, "%04d%02u%02u-%02d%02d%02d-%06d-%u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(inDay / 3600000000), static_cast<int>(inDay / 60000000 % 60),
                  static_cast<int>(inDay / 1000000 % 60), static_cast<int>(inDay % 1000000),
                  static_cast<unsigned>(std::random_device()() % 100000));
    return id;
}

CString Line(const std::string& utf8) { return Ansi(utf8); }

std::string Utf8(const CString& text) { return Cp1251ToUtf8(text.str()); }

// Gives the platform's failure as UTF-8 text for log lines and messages. The kinds that describe
// the file itself have their own wording; the others are told by the system's error code.
std::string ReasonOf(const PlatformFailure& failure)
{
    switch (failure.kind) {
    case PlatformFailure::Kind::NotRegularFile: return "это не обычный файл (ссылка, канал, устройство или папка)";
    case PlatformFailure::Kind::OtherNames: return "у файла есть другие имена (жёсткая ссылка)";
    case PlatformFailure::Kind::TooLong: return "файл слишком большой";
    default: break;
    }
    return Utf8(SystemErrorTextOrCode(failure.code));
}

// The names of the port's waiting messages, oldest first.
std::vector<std::string> Waiting(const CSpoolFolder& folder, const std::string& key,
                                 const std::set<std::string>& skipped)
{
    std::vector<std::string> names;
    for (const std::string& name : folder.Names()) {
        const SpoolName parsed = ParseName(name);
        // The skipped names are files this sender could not remove, rename or read. Without that
        // test the same file would come up first on every pass and the sender would never get
        // beyond it.
        if (parsed.key == key && parsed.state == kWaiting && !skipped.count(name))
            names.push_back(name);
    }
    // All names here share one key, so sorting whole names sorts by id, which begins with the time
    // of spooling.
    std::sort(names.begin(), names.end());
    return names;
}

// Why a try failed, for the spool's lines and its listing: the exit code's
// meaning and the code ("телефон отказал (код 4)"); the day file holds
// the phone's own answer.
std::string FailureReason(int code)
{
    std::string text = OutcomeText(code);
    // The prefix is dropped because the reason is put into lines that already say the message was
    // not sent. Texts without it, such as the one for a partly sent message, stay whole.
    const std::string notSent = "не отослана: ";
    if (text.rfind(notSent, 0) == 0)
        text.erase(0, notSent.size());
    return text + " (код " + std::to_string(code) + ")";
}

bool StartSender(const std::string& systemName, PlatformFailure& failure)
{
    // The arguments lead the new process to RunSpool's "--send" branch with a port, and so to
    // RunSender. A surplus sender does no harm: it finds the lock held and leaves.
    return StartDetachedSelf({"spool", "--send", systemName}, failure);
}

// Records each part as it goes, the moment it goes, in the message's file.
class CPartRecorder {
public:
    // Holds references to the folder, the log and the message, so it must not outlive the Send
    // call that makes it.
    CPartRecorder(CSpoolFolder& folder, std::string name, const CLog& log, SpooledMessage& spooled)
        : m_folder(folder), m_name(std::move(name)), m_log(log), m_spooled(spooled)
    {
    }
    void PduWritten(int part) { Record(PduRecord(part)); }
    void PartTaken(int part, int reference)
    {
        // The copy in memory is updated before the file and whatever the file's fate, so Send can
        // tell by the count of references that every part was taken even when the record could not
        // be written.
        m_spooled.taken.push_back(reference);
        Record(TakenRecord(part, reference));
    }

private:
    void Record(const std::string& record)
    {
        PlatformFailure failure;
        // The append comes first in the condition, so each later record is still tried after a
        // failure; only the log line is limited to one per delivery.
        if (!m_folder.Append(m_name, record, failure) && !m_failed) {
            m_failed = true;
            m_log.Write(Line("Не удалось записать ход отправки в файл очереди " + m_name + ": " + ReasonOf(failure)));
        }
    }
    CSpoolFolder& m_folder;
    std::string m_name;
    const CLog& m_log;
    SpooledMessage& m_spooled;
    bool m_failed = false;
};

// A sent message whose status reports are awaited while the next ones go.
struct AwaitedReports {
    std::string id;
    PreparedMessage message;
    // Runs parallel to states: index 0 of both is part 1 of the message.
    std::vector<int> references; // the TP-MR of each part
    std::vector<int> states;     // each part's final TP-ST; -1: none yet
    // A steady-clock deadline, so a change of the system time neither shortens nor stretches the
    // wait.
    std::chrono::steady_clock::time_point until;
};

// A TP-ST is one octet and cannot be negative, so -1 cannot be mistaken for a received status.
constexpr int kNoReportYet = -1;

// One port's sender: its messages one after another, oldest first; the
// first one waits out its pause before any later one goes. Once a message
// asks for a status report the sender keeps the port's turn while reports
// are awaited: each is matched by its TP-MR as it comes, between and
// during the next sends, and the turn ends when none is awaited.
class CSender {
public:
    CSender(CSpoolFolder& folder, std::string key, CLog& log)
        : m_folder(folder), m_key(std::move(key)), m_log(log), m_turn(m_log, m_interruption, m_targets)
    {
    }
    int Run();

private:
    // Go sends Run back to reread the folder, whether the message was sent, failed or only waited;
    // Stop leaves the loop because a request to stop ended a delivery.
    enum class Next { Go, Stop };
    bool Relock(const std::string& lockName, CSpoolFolder::CLock& lock);
    Next Handle(const std::string& name);
    Next Send(const std::string& name, SpooledMessage& spooled);
    int Deliver(const PreparedMessage& message, const Resumption& resumption);
    void Pause(std::chrono::seconds length);
    void TakeReports(std::chrono::milliseconds patience);
    bool Awaits(const StatusReport& report) const;
    void Apply(const StatusReport& report);
    void Reported(const AwaitedReports& awaited, int code, const CString& line);
    void ExpireReports(bool all);
    void Await(const std::string& name, const SpooledMessage& spooled);
    void SetAside(const std::string& name, const std::string& why);
    void GiveUp(const std::string& name, const SpooledMessage& spooled, int code, const std::string& reason);
    void Sent(const std::string& name, const SpooledMessage& spooled, int code);
    std::string Id(const std::string& name) const { return ParseName(name).id; }

    CSpoolFolder& m_folder;
    std::string m_key;
    CLog& m_log;
    // Lives in memory only: a later sender looks at these files afresh.
    std::set<std::string> m_skipped;
    std::atomic<int> m_interruption{0};
    CStopTargets m_targets;
    CEvent m_wake;
    // Declared after m_interruption and m_targets on purpose. The turn keeps references to both,
    // so it has to be built after them and destroyed before them.
    CPortTurn m_turn;
    std::vector<AwaitedReports> m_awaited;
};

// How often the spool is looked at again while reports are awaited and
// nothing is to be sent: a message spooled meanwhile goes this soon.
constexpr auto kSpoolLook = std::chrono::milliseconds(250);

// Drains the port's spool until nothing waits and no report is awaited, or until a stop is asked
// for. The exit code speaks of the sender, not of its messages: a refused message still ends in
// kExitSent, and its own outcome goes to the logs.
int CSender::Run()
{
    CInterruptionWatch watch([this](int signal) {
        int none = 0;
        // Only the first signal is kept, since the exchange succeeds just while the value is 0.
        // The flag is set before the waits are ended, so whoever wakes already sees it.
        if (!m_interruption.compare_exchange_strong(none, signal))
            return;
        m_targets.Stop();
        m_wake.Set();
    });
    const std::string lockName = m_key + kLock;
    CSpoolFolder::CLock lock;
    PlatformFailure failure;
    if (!m_folder.TryLock(lockName, lock, failure)) {
        if (failure.kind != PlatformFailure::Kind::Held)
            m_log.Write(Line("Не удалось занять файл " + lockName + " в папке очереди: " + ReasonOf(failure)));
        return kExitSent; // another sender drains this port's spool
    }
    while (!m_interruption) {
        // With zero patience this collects what has already come and does not hold up the next
        // send. Reports are taken before the expiry check, so one that has just arrived is not
        // given up as late.
        TakeReports(std::chrono::milliseconds(0));
        ExpireReports(false);
        // Read anew on each pass, since messages may have been added, removed or retried by other
        // processes during the last delivery or pause.
        std::vector<std::string> names = Waiting(m_folder, m_key, m_skipped);
        if (names.empty() && !m_awaited.empty()) {
            TakeReports(kSpoolLook);
            continue;
        }
        if (names.empty()) {
            m_turn.End();
            // A message spooled while the lock was held is seen here: the
            // spooler looked at the lock after its message was in place.
            lock.Release();
            names = Waiting(m_folder, m_key, m_skipped);
            // When the lock cannot be had again, another sender has most likely taken over the
            // spool, and it will find the message there itself.
            if (names.empty() || !Relock(lockName, lock))
                break;
            continue;
        }
        if (Handle(names.front()) == Next::Stop)
            break;
    }
    // The reports are given up while their messages are still listed, so each one gets its outcome
    // logged before the port is closed.
    ExpireReports(true);
    m_turn.End();
    if (!m_interruption)
        return kExitSent;
    m_log.Write(Ansi("Программа прервана ") + CInterruptionWatch::Cause(m_interruption));
    return kExitSignalBase + m_interruption;
}

// The lock again, for a message that came while it was given up. Where
// asking about a lock takes it for a moment (Windows), a look at the spool
// may hold it just now: a few tries tell that from another sender.
bool CSender::Relock(const std::string& lockName, CSpoolFolder::CLock& lock)
{
    // Ten tries 50 ms apart cover about half a second. Waiting on the wake event rather than
    // sleeping lets a stop request cut this short, and a failure other than a held lock ends the
    // tries at once.
    constexpr int kTries = 10;
    constexpr auto kPause = std::chrono::milliseconds(50);
    PlatformFailure failure;
    for (int tried = 0; tried < kTries && !m_interruption; ++tried) {
        if (m_folder.TryLock(lockName, lock, failure))
            return true;
        if (failure.kind != PlatformFailure::Kind::Held)
            return false;
        m_wake.Wait(kPause);
    }
    return false;
}

// Decides what the oldest waiting message needs now. All state is read from its file again, so
// nothing remembered from an earlier pass can be out of date.
CSender::Next CSender::Handle(const std::string& name)
{
    std::string bytes;
    PlatformFailure failure;
    if (!m_folder.Read(name, kSpoolFileLimit, bytes, failure)) {
        if (failure.kind == PlatformFailure::Kind::System)
            m_skipped.insert(name); // gone (removed by hand) or unreadable: not this sender's
        else
            SetAside(name, ReasonOf(failure));
        return Next::Go;
    }
    std::string why;
    std::optional<SpooledMessage> spooled = DecodeSpooledMessage(bytes, why);
    // A file whose name carries another port's key is not sent: the message would go out through a
    // port whose lock this sender does not hold.
    if (!spooled || PortKey(SystemName(spooled->message)) != m_key) {
        SetAside(name, spooled ? "сообщение для другого порта" : why);
        return Next::Go;
    }
    // Every part was taken in an earlier run that ended before the file was removed. Only the
    // removal and the log lines remain; sending again would give the recipient a duplicate.
    if (static_cast<int>(spooled->taken.size()) == spooled->message.parts) {
        Sent(name, *spooled, kExitSent);
        return Next::Go;
    }
    const int64_t now = Now();
    if (now >= spooled->until) {
        // The last failure is reported when there was one; a message never tried has code 0 and is
        // given up as unanswered.
        GiveUp(name, *spooled, spooled->lastCode ? spooled->lastCode : kExitNoAnswer,
               "срок --spool-for истёк" + (spooled->lastReason.empty() ? "" : ": " + spooled->lastReason));
        return Next::Go;
    }
    if (spooled->tries > 0) {
        // The wait never runs past the deadline. With a last try at 1000, a pause of 60 and a
        // deadline of 1040, it ends at 1040 and the next look gives the message up.
        const int64_t next = std::min(spooled->lastTry + RetryPause(spooled->tries), spooled->until);
        if (now < next) {
            Pause(std::chrono::seconds(next - now));
            return Next::Go; // looked at again: it may have been removed or retried meanwhile
        }
    }
    return Send(name, *spooled);
}

// Makes one try and files its result: awaited, sent, given up or left waiting for the next try.
// Apart from a stop, each way out must change the file or its name or skip it, or the next pass
// would take it up again at once.
CSender::Next CSender::Send(const std::string& name, SpooledMessage& spooled)
{
    const std::string id = Id(name);
    m_log.Write(Line("Отправка СМС " + id + " из очереди, попытка " + std::to_string(spooled.tries + 1)));
    if (spooled.pduInDoubt)
        m_log.Write(Line("СМС " + id + ", возможно, уже отослана: часть " + std::to_string(spooled.pduInDoubt) +
                         " ушла в телефон, а ответа на неё нет. Она отсылается снова"));
    CPartRecorder recorder(m_folder, name, m_log, spooled);
    Resumption resumption;
    resumption.reference = spooled.reference;
    // A copy, while the recorder adds to spooled.taken during the delivery. The delivery therefore
    // sees the parts taken before this try, and after it spooled.taken holds the old and new ones
    // together.
    resumption.takenReferences = spooled.taken;
    resumption.pduWritten = [&recorder](int part) { recorder.PduWritten(part); };
    resumption.partTaken = [&recorder](int part, int reference) { recorder.PartTaken(part, reference); };
    const int code = Deliver(spooled.message, resumption);
    if (code == kExitSignalBase)
        return Next::Stop; // left for the next sender; what the phone took is recorded
    if (code == kExitSent && m_turn.Held() && spooled.message.options.report) {
        if (m_turn.ReportsRouted())
            Await(name, spooled);
        else
            Sent(name, spooled, kExitDeliveryUnknown); // the phone said it cannot route reports
        return Next::Go;
    }
    // Once the phone has taken every part the message counts as sent, whatever the code says of
    // the end of the dialogue, because another try would only repeat it.
    if (code == kExitSent || code == kExitNotDelivered || code == kExitDeliveryUnknown ||
        static_cast<int>(spooled.taken.size()) == spooled.message.parts) {
        Sent(name, spooled, code);
        return Next::Go;
    }
    const std::string reason = FailureReason(code);
    // These two are treated as lasting: the same call would meet the same answer, so no further
    // try is made.
    if (code == kExitBadCall || code == kExitRefused) {
        GiveUp(name, spooled, code, reason);
        return Next::Go;
    }
    const int64_t now = Now();
    PlatformFailure failure;
    if (!m_folder.Append(name, TryRecord(now, code, reason), failure)) {
        // The pause is worked out from the recorded tries. Without this record the next pass would
        // see no failure and send again with no pause, over and over.
        SetAside(name, "не удалось записать попытку: " + ReasonOf(failure));
        return Next::Go;
    }
    // spooled was decoded before this try, so the try just made is added by hand.
    const int64_t pause = RetryPause(spooled.tries + 1);
    // If the next try would fall on or after the deadline, the message is given up now and not
    // after a useless wait. With a deadline of 1000, a failure at 950 and a pause of 60, 1010 is
    // past it.
    if (now + pause >= spooled.until) {
        GiveUp(name, spooled, code, reason + "; срок --spool-for истекает");
        return Next::Go;
    }
    m_log.Write(
        Line("СМС " + id + " не отослана: " + reason + ". Следующая попытка через " + std::to_string(pause) + " с"));
    return Next::Go;
}

// A message with --report, or any while reports are awaited, goes in the
// kept turn; any other in a turn of its own, as a direct run. A turn that
// failed is not kept (the port may be gone), nor one with nothing awaited.
int CSender::Deliver(const PreparedMessage& message, const Resumption& resumption)
{
    if (!message.options.report && !m_turn.Held()) {
        CLog log = m_log;
        return DeliverMessage(log, message, resumption, m_interruption, m_targets);
    }
    const int code = m_turn.Send(message, resumption);
    // After these codes the line itself is in doubt, so the reports of earlier messages are given
    // up too. After a plain refusal with reports awaited the turn stays, since the phone still
    // answers and can pass them on.
    const bool portTrouble = code == kExitNoAnswer || code == kExitPortUnusable || code == kExitPartlySent;
    if (code != kExitSent && (portTrouble || m_awaited.empty())) {
        // Must come before End, after which no report can be read and the awaited messages would
        // have no outcome.
        ExpireReports(true);
        m_turn.End();
    }
    return code;
}

// A retry's pause: reports are still taken during it; with none awaited
// the turn is given up first, so that other runs have the port meanwhile.
void CSender::Pause(std::chrono::seconds length)
{
    const auto end = std::chrono::steady_clock::now() + length;
    while (!m_interruption && !m_awaited.empty() && std::chrono::steady_clock::now() < end) {
        // Each wait is one second at most, so a report whose deadline falls within a long pause is
        // given up on time. The loop also ends once the last awaited report is settled, and the
        // rest of the pause is then spent with the port released.
        TakeReports(
            std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                     std::chrono::milliseconds(1000)));
        ExpireReports(false);
    }
    if (!m_awaited.empty())
        return; // the pause is over: the message goes in the turn kept for the reports
    m_turn.End();
    const auto now = std::chrono::steady_clock::now();
    // A stop request sets the event, so the sender does not sit out the pause.
    if (!m_interruption && now < end)
        m_wake.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
}

// Sent, its file gone (nothing of it is sent again); its reports awaited.
void CSender::Await(const std::string& name, const SpooledMessage& spooled)
{
    PlatformFailure failure;
    // The file goes before the report comes: if the sender ends in between, the delivery stays
    // unknown, but the message is not sent twice. If the removal fails, skipping the name keeps
    // this sender from taking it up again.
    if (!m_folder.Remove(name, failure)) {
        m_skipped.insert(name);
        m_log.Write(Line("Не удалось удалить отосланную СМС из очереди " + name + ": " + ReasonOf(failure)));
    }
    const std::string id = Id(name);
    m_log.Write(Line("СМС " + id + " из очереди отослана, ожидается отчёт о доставке"));
    AwaitedReports awaited{id, spooled.message, spooled.taken, std::vector<int>(spooled.taken.size(), kNoReportYet),
                           std::chrono::steady_clock::now() + *spooled.message.options.report};
    m_awaited.push_back(std::move(awaited));
}

void CSender::TakeReports(std::chrono::milliseconds patience)
{
    if (!m_turn.Held() || m_awaited.empty())
        return;
    auto until = std::chrono::steady_clock::now();
    // One reading serves all awaited messages, so it may go on until the latest of their
    // deadlines; ExpireReports then judges each message by its own.
    for (const AwaitedReports& awaited : m_awaited)
        until = std::max(until, awaited.until);
    const auto awaited = [this](const StatusReport& report) { return Awaits(report); };
    // The reports are a finished list of their own, so Apply may erase from m_awaited while this
    // loop runs.
    for (const StatusReport& report : m_turn.TakeReports(patience, awaited, until))
        Apply(report);
}

// A report is a message's when its reference and its recipient match.
bool CSender::Awaits(const StatusReport& report) const
{
    // The states are not looked at, so a repeated report for a part already final is accepted here
    // as well; Apply then finds nothing open for it and leaves it.
    for (const AwaitedReports& awaited : m_awaited)
        if (awaited.message.digits == report.recipient &&
            std::find(awaited.references.begin(), awaited.references.end(), report.reference) !=
                awaited.references.end())
            return true;
    return false;
}

// A report for a part still awaited, the latest message's first (a TP-MR
// comes round again after 256 messages): its final status, or a line that
// the network still tries; another's, or a part's already final, is left.
void CSender::Apply(const StatusReport& report)
{
    for (auto awaited = m_awaited.rbegin(); awaited != m_awaited.rend(); ++awaited) {
        for (size_t part = 0; part < awaited->references.size(); ++part) {
            int& state = awaited->states[part];
            if (awaited->references[part] != report.reference || awaited->message.digits != report.recipient ||
                state != kNoReportYet)
                continue;
            const std::string label =
                "СМС " + awaited->id +
                (awaited->references.size() > 1 ? ", часть " + std::to_string(part + 1) + "," : std::string());
            switch (DeliveryStateOf(report.status)) {
            case DeliveryState::Trying:
                m_log.Write(Line(label + " ещё не доставлена: ") + StatusMeaning(report.status));
                // The state stays open and the deadline is not extended, so a final report must
                // still come within the original wait.
                return;
            case DeliveryState::Failed: {
                // Copied before the erase, which invalidates the iterator and destroys the entry.
                // One failed part settles the whole message, and later reports for its other parts
                // are no longer awaited.
                const AwaitedReports done = *awaited;
                // A reverse iterator's base points one element further on, so it is advanced
                // first. With three entries, rbegin().base() is the end, and
                // std::next(rbegin()).base() is the last entry, the one meant.
                m_awaited.erase(std::next(awaited).base());
                Reported(done, kExitNotDelivered, Line(label + " не доставлена: ") + StatusMeaning(report.status));
                return;
            }
            case DeliveryState::Delivered:
                state = report.status;
                // The message is delivered only when no part is open. With two parts the states go
                // from {-1, -1} to {0, -1}, which reports nothing, and then to {0, 0}; the time
                // logged is that of the report which completed it.
                if (std::find(awaited->states.begin(), awaited->states.end(), kNoReportYet) == awaited->states.end()) {
                    const AwaitedReports done = *awaited;
                    m_awaited.erase(std::next(awaited).base());
                    Reported(done, kExitSent,
                             Line("СМС " + done.id + " доставлена получателю в ") + CString(report.dischargeTime));
                }
                return;
            }
        }
    }
}

void CSender::Reported(const AwaitedReports& awaited, int code, const CString& line)
{
    m_log.Write(line);
    // Anything but a confirmed delivery is marked as a failure in the system log, an unknown one
    // included.
    SystemLogLine(SystemLogText(awaited.message, code, awaited.id), code != kExitSent);
}

// Reports awaited past their --report wait (all: the turn ends) are
// given up: the delivery is unknown.
void CSender::ExpireReports(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_awaited.size();) {
        if (!all && now < m_awaited[i].until) {
            ++i;
            continue;
        }
        const AwaitedReports done = m_awaited[i];
        // The index is not advanced after an erase, since the next entry moves into this place.
        m_awaited.erase(m_awaited.begin() + static_cast<long>(i));
        // Before its deadline an entry gets here only because the turn is ending, so the line says
        // the wait was cut short instead of naming the full time.
        const std::string why = now < done.until ? ": ожидание прервано"
                                                 : " за " + std::to_string(done.message.options.report->count()) + " с";
        Reported(done, kExitDeliveryUnknown, Line("Отчёт о доставке СМС " + done.id + " не получен" + why));
    }
}

void CSender::SetAside(const std::string& name, const std::string& why)
{
    PlatformFailure failure;
    // Done before the rename and whether or not it works: a file that keeps its waiting name would
    // otherwise be handled again on the next pass, without end. When it works, ".bad" after the
    // old name takes it out of the waiting ones.
    m_skipped.insert(name);
    const bool moved = m_folder.Rename(name, name + kSetAside, failure);
    m_log.Write(Line("Файл очереди " + name + " отложен" + (moved ? " (" + name + kSetAside + ")" : "") + ": " + why));
}

// Keeps the message for a retry by hand. The id is unchanged, so the one printed in the log is the
// one that "--retry" looks for.
void CSender::GiveUp(const std::string& name, const SpooledMessage& spooled, int code, const std::string& reason)
{
    PlatformFailure failure;
    const SpoolName parsed = ParseName(name);
    // Written before the rename, so that a file seen under its failed name already tells why.
    m_folder.Append(name, FailedRecord(Now(), code, reason), failure);
    if (!m_folder.Rename(name, parsed.key + "." + parsed.id + kFailed, failure))
        m_skipped.insert(name);
    m_log.Write(Line("СМС " + parsed.id + " не отослана и отложена: " + reason +
                     ". Отослать снова: rivazivov spool --retry " + parsed.id));
    SystemLogLine(SystemLogText(spooled.message, code, parsed.id) + " (" + reason + ")", true);
}

void CSender::Sent(const std::string& name, const SpooledMessage& spooled, int code)
{
    PlatformFailure failure;
    if (!m_folder.Remove(name, failure)) {
        // The file still looks like a waiting message to this process. A later sender that reads
        // all its parts as taken will only try the removal again.
        m_skipped.insert(name);
        m_log.Write(Line("Не удалось удалить отосланную СМС из очереди " + name + ": " + ReasonOf(failure)));
    }
    m_log.Write(Line("СМС " + Id(name) + " из очереди отослана"));
    SystemLogLine(SystemLogText(spooled.message, code, Id(name)), code != kExitSent);
}

// Callers that only look pass false for create and so make no folder. With no log the failure is
// silent, and they treat it as an empty spool.
bool OpenSpool(CSpoolFolder& folder, bool create, const CLog* log)
{
    PlatformFailure failure;
    if (folder.Open(SpoolFolder(), create, failure))
        return true;
    if (log)
        log->Write(Line("Не удалось открыть папку очереди " + Utf8(SpoolFolder()) + ": " + ReasonOf(failure)));
    return false;
}

int RunSender(const std::string& systemName)
{
    CLog log;
    // A detached sender has no caller to tell about its messages, so it opens the log itself.
    log.Open();
    CSpoolFolder folder;
    if (!OpenSpool(folder, false, nullptr))
        return kExitSent; // no spool, nothing to send
    return CSender(folder, PortKey(systemName), log).Run();
}

// A sender for each port whose spool holds a waiting message (at boot, by
// hand): each detached, as a spooling call starts it.
int StartEverySender()
{
    CSpoolFolder folder;
    if (!OpenSpool(folder, false, nullptr))
        return kExitSent;
    std::set<std::string> started;
    int code = kExitSent;
    for (const std::string& name : folder.Names()) {
        const SpoolName parsed = ParseName(name);
        std::string bytes, why;
        PlatformFailure failure;
        if (parsed.state != kWaiting || started.count(parsed.key) ||
            !folder.Read(name, kSpoolFileLimit, bytes, failure))
            continue;
        const std::optional<SpooledMessage> spooled = DecodeSpooledMessage(bytes, why);
        // The port is taken from the message, because the key in the file name holds a hash and
        // cannot be turned back into a path.
        if (!spooled || PortKey(SystemName(spooled->message)) != parsed.key)
            continue;
        // Marked only after a file has been decoded, so a damaged one does not keep a later good
        // message of the same port from starting the sender. A failed start is not repeated for
        // the port, and the other ports still get theirs.
        started.insert(parsed.key);
        if (!StartSender(SystemName(spooled->message), failure)) {
            PrintOem(Line("Не удалось запустить отправку из очереди: " + ReasonOf(failure) + "\n").str());
            code = kExitCannotStart;
        }
    }
    return code;
}

std::string Age(int64_t seconds)
{
    // Units change at twice their size, so the rounded-down number is never below 2: 119 stays
    // seconds, 120 becomes 2 minutes, 7199 is 119 minutes and 7200 is 2 hours.
    if (seconds < 120)
        return std::to_string(seconds) + " с";
    if (seconds < 7200)
        return std::to_string(seconds / 60) + " мин";
    return std::to_string(seconds / 3600) + " ч";
}

// The listing: one line per message, oldest first.
int ListSpool(const std::string& onlyKey)
{
    CSpoolFolder folder;
    PrintOem(Line("Очередь СМС: " + Utf8(SpoolFolder()) + "\n").str());
    if (!OpenSpool(folder, false, nullptr)) {
        PrintOem(Line("Очередь пуста\n").str());
        return kExitSent;
    }
    std::vector<std::string> names = folder.Names();
    // Sorted by id and not by whole name, so messages of different ports are mixed in order of
    // time.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ParseName(a).id < ParseName(b).id; });
    std::set<std::string> sending; // ports whose first waiting message is being sent
    int shown = 0;
    for (const std::string& name : names) {
        const SpoolName parsed = ParseName(name);
        if ((!onlyKey.empty() && parsed.key != onlyKey) || parsed.id.empty())
            continue;
        std::string line;
        if (EndsWith(name, kSetAside)) {
            line = name + "  отложен: файл повреждён";
        } else if (parsed.state == kWaiting || parsed.state == kFailed) {
            std::string bytes, why;
            PlatformFailure failure;
            if (!folder.Read(name, kSpoolFileLimit, bytes, failure))
                continue;
            const std::optional<SpooledMessage> spooled = DecodeSpooledMessage(bytes, why);
            if (!spooled)
                continue;
            std::string state = "ждёт";
            if (parsed.state == kFailed)
                state = "не отослана";
            else if (!sending.count(parsed.key)) {
                // The names come oldest first, so the first waiting one of a port is the one its
                // sender works on. The key is noted even when no lock is held, and later messages
                // of the port are shown as waiting. A held lock shows that a sender runs; it may
                // be in a pause between tries.
                sending.insert(parsed.key);
                if (folder.IsLocked(parsed.key + kLock))
                    state = "отсылается";
            }
            // The age is held at 0 or more in case the system clock was set back after the message
            // was spooled.
            line = parsed.id + "  " + state + "  " + Age(std::max<int64_t>(0, Now() - spooled->created)) + "  " +
                   spooled->message.digits + "  частей " + std::to_string(spooled->taken.size()) + "/" +
                   std::to_string(spooled->message.parts) + "  попыток " + std::to_string(spooled->tries) + "  " +
                   Utf8(spooled->message.port);
            if (!spooled->lastReason.empty())
                line += "  " + spooled->lastReason;
        } else {
            continue;
        }
        PrintOem(Line(line + "\n").str());
        ++shown;
    }
    if (shown == 0)
        PrintOem(Line("Очередь пуста\n").str());
    return kExitSent;
}

// The file of the message with this id in the given states; empty: none.
std::string FindById(const CSpoolFolder& folder, const CString& id, std::initializer_list<std::string_view> states)
{
    for (const std::string& name : folder.Names()) {
        const SpoolName parsed = ParseName(name);
        const std::string state = EndsWith(name, kSetAside) ? kSetAside : parsed.state;
        // The whole id has to match. It is found without naming a port, and the file name returned
        // carries the port's key.
        if (parsed.id == id.str() && std::find(states.begin(), states.end(), state) != states.end())
            return name;
    }
    return {};
}

int RetryFailed(const CString& id)
{
    CSpoolFolder folder;
    const std::string name = OpenSpool(folder, false, nullptr) ? FindById(folder, id, {kFailed}) : std::string();
    std::string bytes, why;
    PlatformFailure failure;
    if (name.empty() || !folder.Read(name, kSpoolFileLimit, bytes, failure)) {
        PrintOem(Line("В очереди нет неотосланной СМС " + Utf8(id) + "\n").str());
        return kExitBadCall;
    }
    const std::optional<SpooledMessage> spooled = DecodeSpooledMessage(bytes, why);
    const SpoolName parsed = ParseName(name);
    const std::string waiting = parsed.key + "." + parsed.id + kWaiting;
    // The record goes in before the rename, since a sender takes up only waiting names. The other
    // way round it could read the old, expired deadline and give the message up at once. The
    // message gets its full term again: at 5000 with 3600 seconds allowed, it runs until 8600.
    if (!spooled ||
        !folder.Append(name, RetryRecord(Now(), Now() + spooled->message.options.spoolFor.count()), failure) ||
        !folder.Rename(name, waiting, failure)) {
        PrintOem(
            Line("Не удалось вернуть СМС " + Utf8(id) + " в очередь: " + (spooled ? ReasonOf(failure) : why) + "\n")
                .str());
        return kExitNotSpooled;
    }
    PrintOem(Line("СМС " + Utf8(id) + " снова в очереди на отправку\n").str());
    // As in spooling, the lock is looked at only after the waiting name is in place. If the start
    // fails the message is still in the queue, so the call counts as done.
    if (!folder.IsLocked(parsed.key + kLock) && !StartSender(SystemName(spooled->message), failure))
        PrintOem(Line("Не удалось запустить отправку из очереди: " + ReasonOf(failure) + "\n").str());
    return kExitSent;
}

// Takes no lock, so a waiting message can be removed while its sender pauses; Handle reads the
// file again after a pause and passes over one that is gone.
int RemoveMessage(const CString& id)
{
    CSpoolFolder folder;
    const std::string name =
        OpenSpool(folder, false, nullptr) ? FindById(folder, id, {kFailed, kWaiting, kSetAside}) : std::string();
    PlatformFailure failure;
    if (name.empty()) {
        PrintOem(Line("В очереди нет СМС " + Utf8(id) + "\n").str());
        return kExitBadCall;
    }
    if (!folder.Remove(name, failure)) {
        PrintOem(Line("Не удалось удалить СМС " + Utf8(id) + ": " + ReasonOf(failure) + "\n").str());
        return kExitNotSpooled;
    }
    PrintOem(Line("СМС " + Utf8(id) + " удалена из очереди\n").str());
    return kExitSent;
}

void ShowSpoolUsage()
{
    PrintOem(Line("Очередь СМС порта:\n"
                  "rivazivov spool [порт] - показать СМС в очереди\n"
                  "rivazivov spool --send [порт] - отослать СМС из очереди (без порта: из очередей всех портов)\n"
                  "rivazivov spool --retry ID - вернуть неотосланную СМС в очередь\n"
                  "rivazivov spool --remove ID - удалить СМС из очереди\n")
                 .str());
}

} // namespace

// What each code says, for the system log.
std::string OutcomeText(int code)
{
    // FailureReason strips the beginning shared by several of these texts, so its wording must
    // stay the same in both places.
    switch (code) {
    case kExitSent: return "СМС отослана";
    case kExitBadCall: return "не отослана: неверный вызов";
    case kExitPortUnusable: return "не отослана: порт не открылся";
    case kExitRefused: return "не отослана: телефон отказал";
    case kExitNoAnswer: return "не отослана: нет ответа";
    case kExitPartlySent: return "отослана не полностью";
    case kExitRefusedForNow: return "не отослана: временный отказ";
    case kExitNotDelivered: return "отослана, но не доставлена";
    case kExitDeliveryUnknown: return "отослана, доставка неизвестна";
    default: break;
    }
    // A sender ended by a signal returns the base plus the signal's number, hence the comparison
    // instead of a case.
    return code > kExitSignalBase ? "прервана сигналом" : "не отослана";
}

// One line with the id, port, number, count of parts, code and its meaning; the text of the
// message is left out. An empty id leaves out the opening words about the spooled message.
std::string SystemLogText(const PreparedMessage& message, int code, const std::string& id)
{
    std::string text = id.empty() ? std::string() : "СМС " + id + ": ";
    text += "порт " + Cp1251ToUtf8(message.port.str()) + ", номер " + message.digits + ", частей " +
            std::to_string(message.parts) + ", код " + std::to_string(code) + ": " + OutcomeText(code);
    return text;
}

void LogOutcomeToSystem(const PreparedMessage& message, int code, const std::string& id)
{
    SystemLogLine(SystemLogText(message, code, id), code != kExitSent);
}

// The environment comes first, then a folder set at build time, then "spool" beside the program.
// Each process works this out for itself, so a spooling call and a sender meet only if they see
// the same settings.
CString SpoolFolder()
{
    const CString set = EnvironmentVariable(kSpoolFolderVariable);
    if (!set.IsEmpty())
        return set;
#ifdef RIVAZIVOV_SPOOL_DIR_DEFAULT
    if (const CString compiled(RIVAZIVOV_SPOOL_DIR_DEFAULT); !compiled.IsEmpty())
        return compiled;
#endif
    return JoinPath(ExecutableFolder(), "spool");
}

bool IsSpoolWord(const CString& word)
{
    // MakeLower changes the string in place, so it works on a copy.
    CString lower = word;
    return lower.MakeLower() == "spool";
}

int SpoolMessage(const CLog& log, const PreparedMessage& message)
{
    SpooledMessage spooled;
    spooled.message = message;
    // Drawn once, from 0 to 255, and stored with the message, so every try sends its parts under
    // the same concatenation reference, including those that follow parts already taken.
    spooled.reference = static_cast<int>(std::random_device()() & 0xFF);
    spooled.created = Now();
    spooled.until = spooled.created + message.options.spoolFor.count();
    const std::string key = PortKey(SystemName(message));
    CSpoolFolder folder;
    PlatformFailure failure;
    // The one place that creates the folder when it is missing.
    bool written = folder.Open(SpoolFolder(), true, failure);
    std::string id;
    // An id is never reused: a name taken (two calls in one microsecond
    // that drew the same number) is drawn again.
    for (int attempt = 0; written && attempt < 3; ++attempt) {
        id = NewId();
        const std::string name = key + "." + id + kWaiting;
        written = folder.WriteNew(name, EncodeSpooledMessage(spooled), failure);
        const std::vector<std::string> names = written ? std::vector<std::string>() : folder.Names();
        if (written || std::find(names.begin(), names.end(), name) == names.end())
            break;
    }
    if (!written) {
        log.Write(Line("Не удалось поставить СМС в очередь: папка " + Utf8(SpoolFolder()) + ": " + ReasonOf(failure)));
        return kExitNotSpooled;
    }
    log.Write(Line("СМС поставлена в очередь на отправку: " + id));
    // The file is in place by now, which is what lets a sender that is just releasing its lock see
    // it. A failed start is only logged: the message stays spooled and any later sender for the
    // port will take it.
    if (!folder.IsLocked(key + kLock) && !StartSender(SystemName(message), failure))
        log.Write(Line("Не удалось запустить отправку из очереди: " + ReasonOf(failure) +
                       ". СМС отошлёт rivazivov spool --send"));
    return kExitSent;
}

// Chooses the action by the count of words: args[1] is the word "spool" itself, so args[2] exists
// only from a count of 3 on, and the caller must have matched at least two.
int RunSpool(int argc, char** argv, const std::vector<CString>& args, int firstArgument)
{
    // A sender enters the PIN as a send does: it leaves no core file either.
    CString pin = EnvironmentVariable("RIVAZIVOV_PIN");
    if (!pin.IsEmpty())
        KeepMemoryPrivate();
    // Only whether a PIN is set matters here, so this copy is wiped at once.
    pin.Wipe();
    const size_t count = args.size();
    if (count == 2)
        return ListSpool({});
    const CString& word = args[2];
    // Without a port this process sends nothing itself: it starts a detached sender for each port
    // and returns. With a port it becomes the sender and stays until the spool is drained.
    if (word == "--send" && count == 3)
        return StartEverySender();
    if (word == "--send" && count == 4)
        return RunSender(SystemPathArgument(argc, argv, firstArgument + 2));
    if ((word == "--retry" || word == "--remove") && count == 4)
        return word == "--retry" ? RetryFailed(args[3]) : RemoveMessage(args[3]);
    if (count == 3 && word.Left(2) != "--")
        return ListSpool(PortKey(SystemPathArgument(argc, argv, firstArgument + 1)));
    ShowSpoolUsage();
    return count == 3 && (word == "--help" || word == "-h") ? kExitSent : kExitBadCall;
}
