#include "platform/refused_pins.h"

#include <random>
#include <string_view>
#include <thread>

#include "platform/keyed_hash.h"
#include "platform/port_lock.h"
#include "platform/state_file.h"

namespace {

// "rivazivov refused PIN 1 <key> <hash>\n": the record's form, its own
// random key (hex) and HMAC-SHA-256 keyed with the PIN over that key.
constexpr std::string_view kRecordTag = "rivazivov refused PIN 1 ";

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

std::string RecordFor(const CString& pin, const std::string& key)
{
    return std::string(kRecordTag) + key + " " + KeyedHash(pin.str(), key) + "\n";
}

// Whether the record says the PIN: its key read back, the hash made again.
bool RecordSays(const std::string& record, const CString& pin)
{
    if (record.compare(0, kRecordTag.size(), kRecordTag) != 0)
        return false;
    const size_t keyEnd = record.find(' ', kRecordTag.size());
    if (keyEnd == std::string::npos)
        return false;
    const std::string key = record.substr(kRecordTag.size(), keyEnd - kRecordTag.size());
    std::string hash = record.substr(keyEnd + 1);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    const std::string made = KeyedHash(pin.str(), key);
    unsigned differ = made.size() ^ hash.size();
    for (size_t i = 0; i < made.size() && i < hash.size(); ++i)
        differ |= static_cast<unsigned>(made[i] ^ hash[i]);
    return differ == 0;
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

bool Says(const CString& path, const CString& pin)
{
    std::string record;
    PlatformFailure untrusted;
    return !path.IsEmpty() && ReadStateFile(path, record, untrusted) && RecordSays(record, pin);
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

bool CRefusedPins::WasRefused(const CString& pin) const { return Says(Record(), pin); }

bool CRefusedPins::Remember(const CString& pin, PlatformFailure& failure) const
{
    const std::string key = RandomKeyHex();
    const std::string record = RecordFor(pin, key);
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
