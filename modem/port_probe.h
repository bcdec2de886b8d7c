// The probe of one port: opened by the CComPort a send run uses, asked only
// questions that change nothing (AT, the maker and model, the SIM, the
// network, the signal, the service centre), each with a short time-out of
// its own, and closed again.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cstring.h"

class CComPort;

struct ProbeAnswers {
    enum class Reach {
        Answered,    // a final result code came back to AT
        Silent,      // nothing came back
        Noise,       // bytes came back, but no answer to AT
        Busy,        // another program has the port (holderPid when its lock file names it)
        OwnTerminal, // the program's own terminal, not a modem
        CannotOpen,  // the open or the line settings failed (error)
        Failed,      // the line failed during the probe (error)
        Stuck,       // the system did not return from the port in time
    };
    Reach reach = Reach::Silent;
    CString error; // the system's text for CannotOpen, Failed and Busy; may be empty for Busy
    int holderPid = 0;

    // AT came back only once ESC had gone: the phone waited for the text of
    // a message nobody will finish (a send that was killed left it so).
    bool wasInTextEntry = false;

    std::string maker;
    std::string model;

    enum class Sim { Unknown, Ready, WantsCode, Absent, NotReady };
    Sim sim = Sim::Unknown;
    std::string simCode; // the +CPIN: answer ("SIM PIN", "SIM PUK"...) or the error line

    int registration = -1; // the +CREG stat; -1 unknown
    int signal = -1;       // the +CSQ rssi (99: the phone does not know); -1 not asked or refused

    enum class Centre { Unknown, Set, NotSet };
    Centre centre = Centre::Unknown;
    std::string centreNumber;
};

// A request to stop the probes, from any thread (a signal watcher): the
// wait of every port being probed ends at once, and a port whose probe
// begins later is never asked anything.
class CProbeStop {
public:
    void Request();
    bool Requested() const;

    // While a port is probed, a request interrupts it (at once when one has
    // come already).
    void Watch(CComPort& port);
    void Unwatch(CComPort& port);

private:
    mutable std::mutex m_lock;
    bool m_requested = false;
    std::vector<CComPort*> m_ports;
};

// Probes the port and hands the answers to deliver, by the deadline whatever
// the port does, before it closes the port: a close that the driver holds up
// does not hold the answers back. What the port has not sent or taken yet
// is dropped before the close, which then waits for nothing. Once stop is
// requested (when given) no more is asked: the answers so far are delivered
// and the port closed.
void ProbePort(const CString& openPath, std::chrono::steady_clock::time_point deadline,
               const std::function<void(ProbeAnswers)>& deliver, CProbeStop* stop = nullptr);

// How long a port may stay silent after AT before it counts as silent; the
// whole probe's bound for one port; and how much longer a probe stuck in a
// system call is waited for before its port is reported as stuck.
inline constexpr std::chrono::milliseconds kProbeAtTimeout{1000};
inline constexpr std::chrono::milliseconds kProbeBound{1800};
inline constexpr std::chrono::milliseconds kProbeGrace{200};
