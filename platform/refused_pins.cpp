#include "platform/refused_pins.h"

#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "platform/keyed_hash.h"
#include "platform/port_lock.h"
#include "platform/state_file.h"

namespace {

// "rivazivov refused PIN 1 <key> <hash>\n": the record's form, its own
// random key (hex) and HMAC-SHA-256 keyed with the PIN over that key. An
// entry not yet answered is "rivazivov unanswered PIN 1 <key> <hash>
// <tries left before it, or ->\n".
constexpr std::string_view kRecordTag = "rivazivov refused PIN 1 ";
constexpr std::string_view kUnansweredTag = "rivazivov unanswered PIN 1 ";

std::string RandomKeyHex()
{
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        const unsigned word = random();
        for (int nibble = 0; nibble < 8; ++nibble)
            key += kHex[(word >> (nibble * 4)) & 0xF];
    }
    return key;
}

std::string RecordFor(std::string_view tag, const CString& pin)
{
    const std::string key = RandomKeyHex();
    return std::string(tag) + key + " " + KeyedHash(pin.str(), key);
}

bool SameText(const std::string& a, const std::string& b)
{
    unsigned differ = static_cast<unsigned>(a.size() ^ b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ |= static_cast<unsigned>(a[i] ^ b[i]);
    return differ == 0;
}

// What a record of the form tag says of the PIN: nothing when it is another
// form or another PIN's; else what follows its hash ("" for none).
std::optional<std::string> RecordSays(std::string record, std::string_view tag, const CString& pin)
{
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.pop_back();
    if (record.compare(0, tag.size(), tag) != 0)
        return std::nullopt;
    const size_t keyEnd = record.find(' ', tag.size());
    if (keyEnd == std::string::npos)
        return std::nullopt;
    const std::string key = record.substr(tag.size(), keyEnd - tag.size());
    const size_t hashEnd = record.find(' ', keyEnd + 1);
    const std::string hash =
        record.substr(keyEnd + 1, hashEnd == std::string::npos ? std::string::npos : hashEnd - keyEnd - 1);
    if (!SameText(KeyedHash(pin.str(), key), hash))
        return std::nullopt;
    return hashEnd == std::string::npos ? std::string() : record.substr(hashEnd + 1);
}

// The port's name in a file name: its lock name where the system has one
// (links followed: /dev/serial/by-id/... and /dev/ttyUSB0 are one port),
// else its letters and digits.
std::string PortScope(const std::string& portPath)
{
    const std::string lock = PortLockName(portPath);
    if (lock.size() > 5)
        return lock.substr(5);
    std::string scope;
    for (const char c :
         portPath.substr(portPath.find_last_of("/\\") == std::string::npos ? 0 : portPath.find_last_of("/\\") + 1))
        scope += (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '_';
    return scope;
}

std::optional<std::string> Says(const CString& path, std::string_view tag, const CString& pin)
{
    std::string record;
    PlatformFailure untrusted;
    if (path.IsEmpty() || !ReadStateFile(path, record, untrusted))
        return std::nullopt;
    return RecordSays(record, tag, pin);
}

} // namespace

CRefusedPins::CRefusedPins(CString folder, std::string portPath)
    : m_folder(std::move(folder)), m_portPath(std::move(portPath))
{
    m_portRecord = RecordPath("port-" + PortScope(m_portPath));
}

// "/" separates the names on Windows too.
CString CRefusedPins::RecordPath(const std::string& scope, const char* suffix) const
{
    const std::string& folder = m_folder.str();
    const bool ends = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return CString(folder + (ends ? "" : "/") + "rivazivov-pin-" + scope + suffix);
}

void CRefusedPins::SetSim(const std::string& iccid)
{
    m_simScope = iccid.empty() ? std::string() : "sim-" + iccid;
    m_simRecord = iccid.empty() ? CString() : RecordPath(m_simScope);
}

CRefusedPins::Hold CRefusedPins::HoldSim(std::chrono::milliseconds bound, const std::function<bool()>& stop)
{
    if (m_simScope.empty())
        return Hold::Taken;
    const CString lock = RecordPath(m_simScope, ".lock");
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        PlatformFailure failure;
        if (m_simLock.TryTake(lock, m_portPath, failure) || failure.kind != PlatformFailure::Kind::Held)
            return Hold::Taken;
        if (stop())
            return Hold::Interrupted;
        if (std::chrono::steady_clock::now() >= deadline)
            return Hold::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool CRefusedPins::WasRefused(const CString& pin) const { return Says(Record(), kRecordTag, pin).has_value(); }

std::optional<int> CRefusedPins::EntryUnanswered(const CString& pin) const
{
    const std::optional<std::string> tries = Says(Record(), kUnansweredTag, pin);
    if (!tries)
        return std::nullopt;
    const bool count =
        !tries->empty() && tries->size() <= 2 && tries->find_first_not_of("0123456789") == std::string::npos;
    return count ? std::stoi(*tries) : -1;
}

bool CRefusedPins::Remember(const CString& pin, PlatformFailure& failure) const
{
    return Keep(RecordFor(kRecordTag, pin) + "\n", failure);
}

bool CRefusedPins::RememberEntry(const CString& pin, int triesBefore, PlatformFailure& failure) const
{
    const std::string tries = triesBefore >= 0 && triesBefore <= 99 ? std::to_string(triesBefore) : "-";
    return Keep(RecordFor(kUnansweredTag, pin) + " " + tries + "\n", failure);
}

bool CRefusedPins::Keep(const std::string& record, PlatformFailure& failure) const
{
    PlatformFailure simFailure;
    const bool sim = !m_simRecord.IsEmpty() && ReplaceStateFile(m_simRecord, record, m_portPath, simFailure);
    const bool port = ReplaceStateFile(m_portRecord, record, m_portPath, failure);
    if (!port && sim)
        return true;
    if (!port && !m_simRecord.IsEmpty())
        failure = simFailure;
    return port;
}

void CRefusedPins::Forget() const
{
    PlatformFailure ignored;
    if (!m_simRecord.IsEmpty())
        RemoveStateFile(m_simRecord, ignored);
    RemoveStateFile(m_portRecord, ignored);
}
