// The PINs a SIM has refused, remembered across runs: a PIN refused once is
// not entered again, by this run or any later one, until RIVAZIVOV_PIN
// holds another (three wrong tries lock the SIM); nor one whose entry went
// unanswered, unless the SIM shows it did not count it. What is kept is a keyed
// hash of the PIN with a random key of its own, never the PIN; one state
// file per SIM (named by its ICCID, where the modem tells it without the
// PIN) and one per port (for the runs that cannot tell the SIM), each
// readable and writable by root and the port's group only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/cstring.h"
#include "platform/state_file.h"
#include "platform/sys_error.h"

class CRefusedPins {
public:
    // The records in folder (named as the log's folder is) for the port at
    // portPath (its name as the system has it).
    CRefusedPins(CString folder, std::string portPath);

    // The SIM in the port, once the modem has told its ICCID (digits).
    void SetSim(const std::string& iccid);

    // Whether the PIN is the one the SIM (or, where the SIM is not known,
    // a SIM in this port) refused last.
    bool WasRefused(const CString& pin) const;

    // Keeps the refusal for the SIM, when known, and for the port; false
    // when neither could be written (failure says why).
    bool Remember(const CString& pin, PlatformFailure& failure) const;

    // Kept just before the PIN goes, in place of any refusal: an entry
    // whose answer no run has seen (the run was ended, the phone fell
    // silent) may have cost a try. triesBefore: the tries left before it
    // (0 to 99), -1 when the modem did not tell.
    bool RememberEntry(const CString& pin, int triesBefore, PlatformFailure& failure) const;
    // When the PIN's last entry went unanswered: the tries left before it
    // (-1 when not known); a SIM that still has them did not count it.
    std::optional<int> EntryUnanswered(const CString& pin) const;

    // The SIM has taken a PIN: its refusal, and the port's, are gone.
    void Forget() const;

    // Makes this process the one that enters a PIN into the SIM (once
    // SetSim has named it) until ReleaseSim: a run on another port of the
    // same modem waits, then finds the refusal this one kept. Busy when
    // another held it all through bound; Interrupted when stop said so
    // first. Taken also where nothing can be held (the SIM not known, the
    // lock file unusable): the port's own lock still keeps runs apart.
    enum class Hold { Taken, Busy, Interrupted };
    Hold HoldSim(std::chrono::milliseconds bound, const std::function<bool()>& stop);
    void ReleaseSim() { m_simLock.Release(); }

    // Where the refusal is kept: the SIM's record once the SIM is known,
    // else the port's (for the line that says where).
    const CString& Record() const { return m_simRecord.IsEmpty() ? m_portRecord : m_simRecord; }
    const CString& PortRecord() const { return m_portRecord; }

private:
    // The file of the scope ("port-ttyUSB0", "sim-<ICCID>"): its record, or
    // with another suffix its lock.
    CString RecordPath(const std::string& scope, const char* suffix = ".refused") const;
    bool Keep(const std::string& record, PlatformFailure& failure) const;

    CString m_folder;
    std::string m_portPath;
    CString m_portRecord;
    CString m_simRecord; // empty while the SIM is not known
    std::string m_simScope;
    CStateLock m_simLock;
};
