/*
 * Turns what is known of a port's holders into one line of text: each holder's program, with its
 * process id and lock file in brackets as far as known, and the holders joined by commas.
 */
#include "app/port_holders.h"

#include "platform/ansi.h"

namespace {

CString HolderText(const PortHolder& holder)
{
    CString details = holder.pid > 0 ? CString::Formatted("PID %d", holder.pid) : CString();
    if (!holder.lockFile.IsEmpty())
        details += (details.IsEmpty() ? "" : ", ") + Ansi("файл блокировки ") + holder.lockFile;
    const CString program = holder.program.IsEmpty() ? Ansi("программа") : holder.program;
    return details.IsEmpty() ? program : program + " (" + details + ")";
}

} // namespace

CString HoldersText(const std::vector<PortHolder>& holders)
{
    CString text;
    for (const PortHolder& holder : holders)
        text += (text.IsEmpty() ? "" : ", ") + HolderText(holder);
    return text;
}

CString PortHoldersText(const CString& portName, int pid)
{
    const std::vector<std::vector<PortHolder>> holders = FindPortHolders({DescribeSerialPort(portName)});
    const CString found = holders.empty() ? CString() : HoldersText(holders[0]);
    // The search found no holder, but the caller knows a process id: 4242 gives "программа (PID
    // 4242)".
    if (found.IsEmpty() && pid > 0)
        return HolderText(PortHolder{pid, {}, {}});
    return found;
}
