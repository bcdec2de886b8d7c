// rivazivov ports [PORT...]: which serial port is the modem, and whether it
// is ready to send. Every port is found, its holders looked for, and every
// free one probed at the same time; the answer is one verdict per port and
// the port to use. Nothing is logged to a file.
#pragma once

#include <memory>
#include <vector>

#include "modem/port_probe.h"
#include "platform/cstring.h"
#include "platform/serial_ports.h"

struct PortReport {
    SerialPortInfo port;
    std::vector<PortHolder> holders;
    bool probed = false;
    ProbeAnswers answers;
};

// Discovery (every port, or the named ones), holders, and the probes of the
// free ports run in parallel; each port's probe ends by its own deadline,
// or at once when stop (if given) is requested. Returns once every probed
// port is closed again.
std::vector<PortReport> SurveyPorts(const std::vector<CString>& names, const SystemRoots& roots = {},
                                    std::shared_ptr<CProbeStop> stop = {});

// The report's lines for the console (1251, each ending in a line feed):
// per port what it is, what it answered and the verdict; then the port to
// use, when one is ready.
CString PortsText(const std::vector<PortReport>& reports);

bool IsReadyToSend(const PortReport& report);

// The port's verdict from what was found and answered: what it is, and
// after a colon what to do about it (1251). A pure function of the report.
CString PortVerdictText(const PortReport& report);

// The whole command: args[0] the program, args[1] "ports", then port names.
// kExitSent when a port is ready to send, kExitPortUnusable otherwise. A
// help word as the one port name shows how to call the survey (kExitSent).
int RunPorts(const std::vector<CString>& args);
