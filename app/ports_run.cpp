#include "app/ports_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/exit_codes.h"
#include "app/port_holders.h"
#include "app/usage.h"
#include "modem/com_port.h"
#include "modem/reply_parsers.h"
#include "platform/ansi.h"
#include "platform/console.h"
#include "platform/interruption.h"
#include "platform/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

// A system text inside a line: its own line break and spaces taken off.
CString Trimmed(CString text)
{
    int length = text.GetLength();
    while (length > 0 &&
           (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    return text.Left(length);
}

// What the phone sent, shown as text: printable ASCII only.
CString Shown(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
    return CString(out);
}

CString RegistrationText(int stat)
{
    switch (stat) {
    case 0: return Ansi("не зарегистрирован, сеть не ищет");
    case 1: return Ansi("домашняя");
    case 2: return Ansi("ищет сеть");
    case 3: return Ansi("регистрация отклонена");
    case 5: return Ansi("роуминг");
    case 6: return Ansi("домашняя, только SMS");
    case 7: return Ansi("роуминг, только SMS");
    case 9: return Ansi("домашняя, без CSFB");
    case 10: return Ansi("роуминг, без CSFB");
    default: return Ansi("состояние неизвестно");
    }
}

// One verdict: when it applies (the rows are tried in order, the first
// that applies is the port's), what it says, and what to do about it
// (after a colon; none for a port that is fine or not a modem at all).
struct VerdictRow {
    bool ready;
    bool (*applies)(const PortReport&);
    CString (*text)(const PortReport&);
    const char* advice;
};

using Reach = ProbeAnswers::Reach;
using Sim = ProbeAnswers::Sim;

bool Reached(const PortReport& r, Reach reach) { return r.answers.reach == reach; }

// clang-format off
const VerdictRow kVerdicts[] = {
    {false, [](const PortReport& r) { return r.port.systemConsole; },
     [](const PortReport&) { return Ansi("системная консоль ядра: не опрашивается"); }, nullptr},
    {false, [](const PortReport& r) { return !r.holders.empty(); },
     [](const PortReport& r) { return Ansi("занят: ") + HoldersText(r.holders); }, nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::Busy); },
     [](const PortReport& r) {
         const ProbeAnswers& a = r.answers;
         const CString why = a.holderPid > 0 ? CString::Formatted("PID %d", a.holderPid) : Trimmed(a.error);
         return Ansi("занят другой программой") + (why.IsEmpty() ? CString() : " (" + why + ")");
     }, nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::OwnTerminal); },
     [](const PortReport&) { return OwnTerminalText(); }, nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::CannotOpen); },
     [](const PortReport& r) { return Ansi("не открывается (") + Trimmed(r.answers.error) + ")"; }, nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::Failed); },
     [](const PortReport& r) { return Ansi("связь с портом оборвалась при опросе (") + Trimmed(r.answers.error) + ")"; },
     nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::Stuck); },
     [](const PortReport&) { return Ansi("завис: система не вернулась из работы с портом (драйвер или устройство)"); },
     nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::Silent); },
     [](const PortReport&) { return Ansi("молчит: на AT нет ответа за 1 с (не модем или не тот порт модема)"); },
     nullptr},
    {false, [](const PortReport& r) { return Reached(r, Reach::Noise); },
     [](const PortReport&) { return Ansi("присылает данные, но на AT не отвечает (порт GPS или диагностики, не командный)"); },
     nullptr},
    // The port answers AT from here on. The SIM first: without it the
    // network and the centre cannot be right.
    {false, [](const PortReport& r) { return r.answers.sim == Sim::Absent; },
     [](const PortReport&) { return Ansi("отвечает на AT, но SIM-карты нет"); }, "вставьте её, проверьте контакты"},
    {false, [](const PortReport& r) { return r.answers.sim == Sim::WantsCode && r.answers.simCode == "SIM PIN"; },
     [](const PortReport&) { return Ansi("SIM-карта ждёт PIN-код"); },
     "задайте его при отправке в переменной окружения RIVAZIVOV_PIN (RIVAZIVOV_PIN=1234 rivazivov ...)"},
    {false, [](const PortReport& r) { return r.answers.sim == Sim::WantsCode && r.answers.simCode == "SIM PUK"; },
     [](const PortReport&) { return Ansi("SIM-карта заблокирована и ждёт PUK-код"); },
     "разблокируйте её в телефоне"},
    {false, [](const PortReport& r) { return r.answers.sim == Sim::WantsCode; },
     [](const PortReport& r) { return Ansi("SIM-карта ждёт код (") + Shown(r.answers.simCode) + ")"; }, nullptr},
    {false, [](const PortReport& r) { return r.answers.sim == Sim::NotReady; },
     [](const PortReport& r) { return Ansi("SIM-карта не готова (") + Shown(r.answers.simCode) + ")"; },
     "подождите и повторите, проверьте SIM-карту"},
    {false, [](const PortReport& r) { return r.answers.registration == 3; },
     [](const PortReport&) { return Ansi("сеть отклонила регистрацию"); },
     "SIM-карта заблокирована оператором или не подходит этой сети"},
    {false, [](const PortReport& r) { return r.answers.registration >= 0 && !IsRegisteredForSms(r.answers.registration); },
     [](const PortReport& r) { return Ansi("нет регистрации в сети (") + RegistrationText(r.answers.registration) + ")"; },
     "проверьте антенну и покрытие, подождите регистрации"},
    {false, [](const PortReport& r) { return r.answers.sim == Sim::Unknown && r.answers.registration < 0; },
     [](const PortReport&) { return Ansi("отвечает на AT, но не на вопросы о SIM-карте и сети"); },
     "вероятно, это не тот порт модема"},
    {false, [](const PortReport& r) { return r.answers.centre == ProbeAnswers::Centre::NotSet; },
     [](const PortReport&) { return Ansi("не задан номер SMS-центра"); },
     "AT+CSCA=\"+7...\" с номером вашего оператора или настройки сообщений телефона, либо параметр --smsc при отправке"},
    {true, [](const PortReport&) { return true; }, [](const PortReport&) { return Ansi("готов к отправке"); }, nullptr},
};
// clang-format on

const VerdictRow& Judge(const PortReport& report)
{
    for (const VerdictRow& row : kVerdicts)
        if (row.applies(report))
            return row;
    return kVerdicts[std::size(kVerdicts) - 1];
}

} // namespace

CString PortVerdictText(const PortReport& report)
{
    const VerdictRow& row = Judge(report);
    const CString text = row.text(report);
    return row.advice ? text + ": " + Ansi(row.advice) : text;
}

namespace {

// "HUAWEI Mobile, USB 12d1:1506, драйвер option"
CString DescriptionText(const SerialPortInfo& port)
{
    CString text;
    const auto add = [&text](const CString& part) {
        if (!part.IsEmpty())
            text += (text.IsEmpty() ? "" : ", ") + part;
    };
    if (!port.friendlyName.IsEmpty()) {
        add(port.friendlyName);
    } else {
        CString names = port.manufacturer;
        if (!port.product.IsEmpty())
            names += (names.IsEmpty() ? "" : " ") + port.product;
        add(names);
    }
    if (!port.vendorId.IsEmpty())
        add("USB " + port.vendorId + ":" + port.productId);
    if (!port.driver.IsEmpty())
        add(Ansi("драйвер ") + port.driver);
    return text;
}

CString SignalText(int rssi)
{
    if (rssi < 0)
        return Ansi("нет ответа");
    if (rssi > 31)
        return Ansi("неизвестен");
    // TS 27.007 8.5: rssi n is -113 + 2n dBm.
    const char* level = rssi < 10 ? "слабый" : rssi < 15 ? "средний" : rssi < 20 ? "хороший" : "отличный";
    return CString::Formatted("%d ", rssi) + Ansi("из 31 (") + CString::Formatted("%d ", -113 + 2 * rssi) +
           Ansi("дБм, ") + Ansi(level) + ")";
}

// "модем: huawei E173; SIM-карта готова; сеть: домашняя; ..."
CString AnswersText(const ProbeAnswers& a)
{
    using Sim = ProbeAnswers::Sim;
    using Centre = ProbeAnswers::Centre;
    CString model = Shown(a.maker);
    if (!a.model.empty())
        model += (model.IsEmpty() ? "" : " ") + Shown(a.model);
    CString text = Ansi("модем: ") + (model.IsEmpty() ? Ansi("не назвался") : model);
    switch (a.sim) {
    case Sim::Ready: text += Ansi("; SIM-карта готова"); break;
    case Sim::WantsCode: text += Ansi("; SIM-карта ждёт ") + Shown(a.simCode); break;
    case Sim::Absent: text += Ansi("; SIM-карты нет"); break;
    case Sim::NotReady: text += Ansi("; SIM-карта: ") + Shown(a.simCode); break;
    case Sim::Unknown: text += Ansi("; SIM-карта: нет ответа"); break;
    }
    text += Ansi("; сеть: ") + (a.registration < 0 ? Ansi("нет ответа") : RegistrationText(a.registration));
    text += Ansi("; сигнал ") + SignalText(a.signal);
    switch (a.centre) {
    case Centre::Set: text += Ansi("; SMS-центр ") + Shown(a.centreNumber); break;
    case Centre::NotSet: text += Ansi("; SMS-центр не задан"); break;
    case Centre::Unknown: text += Ansi("; SMS-центр: нет ответа"); break;
    }
    return text;
}

// How to keep ModemManager off the modem for good.
CString ModemManagerHint(const SerialPortInfo& port)
{
    CString match = port.vendorId.IsEmpty()
                        ? "KERNEL==\"" + port.name.Mid(port.name.ReverseFind('/') + 1) + "\""
                        : "ATTRS{idVendor}==\"" + port.vendorId + "\", ATTRS{idProduct}==\"" + port.productId + "\"";
    return Ansi("ModemManager не отдаст порт: остановите его (sudo systemctl stop ModemManager) или уберите от "
                "модема правилом udev: ") +
           match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

bool HeldByModemManager(const PortReport& report)
{
    for (const PortHolder& holder : report.holders)
        if (holder.program == "ModemManager")
            return true;
    return false;
}

CString PortText(const PortReport& report)
{
    const CString indent = "    ";
    const CString description = DescriptionText(report.port);
    CString text = report.port.name + (description.IsEmpty() ? CString() : ": " + description) + "\n";
    if (!report.port.stableName.IsEmpty())
        text += indent + report.port.stableName + "\n";
    if (report.probed && report.answers.reach == ProbeAnswers::Reach::Answered && report.answers.wasInTextEntry)
        text += indent +
                Ansi("телефон ждал текст сообщения (его оставила прерванная отправка): ввод отменён ESC, "
                     "настройки не менялись") +
                "\n";
    if (report.probed && report.answers.reach == ProbeAnswers::Reach::Answered)
        text += indent + AnswersText(report.answers) + "\n";
    text += indent + Ansi("итог: ") + PortVerdictText(report) + "\n";
    if (HeldByModemManager(report))
        text += indent + ModemManagerHint(report.port) + "\n";
    return text;
}

// The answers of the probes, each delivered by its own thread, and which
// threads have closed their port. Shared with the threads: one stuck in the
// system past the bound is left behind, and outlives the survey.
struct Probes {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::optional<ProbeAnswers>> answers;
    std::vector<bool> closed;
    std::vector<size_t> started; // the indexes probed
    std::shared_ptr<CProbeStop> stop;

    bool All(const std::function<bool(size_t)>& done) const
    {
        return std::all_of(started.begin(), started.end(), done);
    }
};

std::thread StartProbe(const std::shared_ptr<Probes>& probes, size_t index, const CString& path,
                       Clock::time_point deadline)
{
    const auto run = [probes, index, path, deadline] {
        ProbePort(
            path, deadline,
            [&](ProbeAnswers answers) {
                std::lock_guard lock(probes->lock);
                probes->answers[index] = std::move(answers);
                probes->changed.notify_all();
            },
            probes->stop.get());
        std::lock_guard lock(probes->lock);
        probes->closed[index] = true;
        probes->changed.notify_all();
    };
    int refused = 0;
    std::thread thread = StartThread(run, refused);
    if (!thread.joinable())
        run(); // no thread to be had: this one in turn
    return thread;
}

} // namespace

bool IsReadyToSend(const PortReport& report) { return Judge(report).ready; }

std::vector<PortReport> SurveyPorts(const std::vector<CString>& names, const SystemRoots& roots,
                                    std::shared_ptr<CProbeStop> stop)
{
    std::vector<PortReport> reports;
    if (names.empty()) {
        for (SerialPortInfo& port : ListSerialPorts(roots))
            reports.push_back({std::move(port), {}, false, {}});
    } else {
        for (const CString& name : names)
            reports.push_back({DescribeSerialPort(name, roots), {}, false, {}});
    }
    std::vector<SerialPortInfo> ports;
    for (const PortReport& report : reports)
        ports.push_back(report.port);
    const auto holders = FindPortHolders(ports, roots);
    for (size_t i = 0; i < reports.size(); ++i)
        reports[i].holders = holders[i];

    // Every free port at once, each bounded by the same deadline. The
    // survey returns once every probe has closed its port (settings put
    // back, exclusive mode and lock file gone), so that a send right after
    // it finds the port free; a probe still stuck in the system after the
    // grace is reported stuck and left to it.
    const Clock::time_point deadline = Clock::now() + kProbeBound;
    auto probes = std::make_shared<Probes>();
    probes->answers.resize(reports.size());
    probes->closed.resize(reports.size());
    probes->stop = std::move(stop);
    std::vector<std::thread> threads(reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        reports[i].probed = !reports[i].port.systemConsole && reports[i].holders.empty();
        if (!reports[i].probed)
            continue;
        {
            std::lock_guard lock(probes->lock);
            probes->started.push_back(i);
        }
        threads[i] = StartProbe(probes, i, reports[i].port.openPath, deadline);
    }
    std::unique_lock lock(probes->lock);
    probes->changed.wait_until(lock, deadline + kProbeGrace,
                               [&probes] { return probes->All([&](size_t i) { return bool(probes->closed[i]); }); });
    for (size_t i = 0; i < threads.size(); ++i) {
        if (!threads[i].joinable())
            continue;
        if (probes->closed[i]) {
            lock.unlock();
            threads[i].join();
            lock.lock();
        } else {
            threads[i].detach();
        }
    }
    for (size_t i = 0; i < reports.size(); ++i) {
        if (probes->answers[i])
            reports[i].answers = *probes->answers[i];
        else if (reports[i].probed)
            reports[i].answers.reach = ProbeAnswers::Reach::Stuck;
    }
    return reports;
}

CString PortsText(const std::vector<PortReport>& reports)
{
    if (reports.empty())
        return Ansi("Последовательных портов не найдено.\n");
    CString text;
    std::vector<CString> ready;
    for (const PortReport& report : reports) {
        text += PortText(report);
        if (IsReadyToSend(report))
            ready.push_back(report.port.name);
    }
    if (ready.empty())
        return text + Ansi("Готового к отправке порта нет.\n");
    text += Ansi("Порт для отправки: ") + ready[0] + " (rivazivov " + ready[0] + Ansi(" <номер> \"<текст>\")");
    for (size_t i = 1; i < ready.size(); ++i)
        text += (i == 1 ? Ansi("; готовы также: ") : CString(", ")) + ready[i];
    return text + "\n";
}

int RunPorts(const std::vector<CString>& args)
{
    if (args.size() == 3 && IsHelpWord(args[2])) {
        ShowPortsUsage();
        return kExitSent;
    }
    const std::vector<CString> names(args.begin() + 2, args.end());
    // Made before the probes' threads, which inherit what it blocks. A
    // request stops every probe; each closes and restores its port.
    const auto stop = std::make_shared<CProbeStop>();
    std::atomic<int> interruption{0};
    CInterruptionWatch watch([&](int signal) {
        int none = 0;
        if (interruption.compare_exchange_strong(none, signal))
            stop->Request();
    });
    const std::vector<PortReport> reports = SurveyPorts(names, {}, stop);
    if (interruption != 0) {
        ConsoleWrite((Ansi("Программа прервана ") + CInterruptionWatch::Cause(interruption) + "\n").str());
        return kExitSignalBase + interruption;
    }
    ConsoleWrite(PortsText(reports).str());
    for (const PortReport& report : reports)
        if (IsReadyToSend(report))
            return kExitSent;
    return kExitPortUnusable;
}
