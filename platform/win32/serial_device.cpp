// A serial line on Windows: a COM port opened for overlapped I/O. The reader
// thread waits for EV_RXCHAR with an overlapped WaitCommEvent, reads what the
// driver has queued with an overlapped ReadFile, and every write has an
// overlapped record and an event of its own. Wake ends a pending wait through
// an event of its own, so the port is closed only after the reader has left.
#include "platform/serial_device.h"

#include <vector>

#include "platform/win32/windows_api.h"

namespace {

// Driver queues and line timing for a phone at 9600 baud.
constexpr DWORD kInputQueue = 256;
constexpr DWORD kOutputQueue = 256;
constexpr DWORD kBaudRate = 9600;

// Reads return at once with what is queued; a write of n bytes is ended by
// the driver after 10 * n + 50 ms.
constexpr COMMTIMEOUTS kTimeouts = {
    MAXDWORD, // ReadIntervalTimeout
    0,        // ReadTotalTimeoutMultiplier
    0,        // ReadTotalTimeoutConstant
    10,       // WriteTotalTimeoutMultiplier
    50,       // WriteTotalTimeoutConstant
};

void CloseEvent(HANDLE& event)
{
    if (event)
        CloseHandle(event);
    event = nullptr;
}

// Unsignalled, unnamed.
HANDLE NewEvent(bool manualReset) { return CreateEventA(nullptr, manualReset, FALSE, nullptr); }

} // namespace

struct CSerialDevice::Handles {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE wake = nullptr;     // manual-reset: set once by Wake, stays set
    HANDLE cancel = nullptr;   // manual-reset: set once by CancelWrites, stays set
    HANDLE received = nullptr; // manual-reset, carried by the wait's record
    HANDLE readDone = nullptr; // manual-reset, carried by each read's record
    OVERLAPPED waitRecord{};
    DWORD eventMask = 0;
    bool readerStarted = false;
    // The settings the port had before Configure, put back by Close.
    DCB foundState{};
    COMMTIMEOUTS foundTimeouts{};
    bool foundValid = false;

    bool Woken() const { return WaitForSingleObject(wake, 0) == WAIT_OBJECT_0; }
};

// The cancel is made here, not in Open: CancelWrites may come from another
// thread at any moment, an Open under way included.
CSerialDevice::CSerialDevice() : m_handles(std::make_unique<Handles>()) { m_handles->cancel = NewEvent(true); }

CSerialDevice::~CSerialDevice()
{
    Close();
    CloseEvent(m_handles->readDone);
    CloseEvent(m_handles->received);
    CloseEvent(m_handles->wake);
    CloseEvent(m_handles->cancel);
}

bool CSerialDevice::OpenPath(const std::string& path, PlatformFailure& failure) { return Open(CString(path), failure); }

bool CSerialDevice::Open(const CString& name, PlatformFailure& failure)
{
    Handles& h = *m_handles;
    if (!h.wake)
        h.wake = NewEvent(true);
    if (!h.received)
        h.received = NewEvent(true);
    if (!h.readDone)
        h.readDone = NewEvent(true);
    if (!h.wake || !h.received || !h.readDone || !h.cancel) {
        failure = LastSystemFailure();
        return false;
    }
    // Share mode 0: nobody else opens the port while it is ours. The name
    // goes to the system exactly as typed ("COM4", "\\.\COM12").
    h.port = CreateFileA(name.GetString(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    if (h.port == INVALID_HANDLE_VALUE) {
        failure = LastSystemFailure();
        return false;
    }
    return true;
}

bool CSerialDevice::Configure(PlatformFailure& failure)
{
    const HANDLE port = m_handles->port;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    const auto failed = [&failure] {
        failure = LastSystemFailure();
        return false;
    };
    if (!SetupComm(port, kInputQueue, kOutputQueue) || !GetCommState(port, &dcb) ||
        !GetCommTimeouts(port, &m_handles->foundTimeouts))
        return failed();
    m_handles->foundState = dcb;
    m_handles->foundValid = true;
    // 8N1 at 9600; hardware flow control, DTR/RTS, the special characters and the
    // other flags stay as the driver reports them.
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = TRUE;
    // No software flow control: an XON/XOFF byte in a reply is data.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!SetCommState(port, &dcb) || !GetCommTimeouts(port, &timeouts))
        return failed();
    timeouts = kTimeouts;
    if (!SetCommTimeouts(port, &timeouts))
        return failed();
    return true;
}

bool CSerialDevice::IsOpen() const { return m_handles->port != INVALID_HANDLE_VALUE; }

bool CSerialDevice::WriteAll(std::string_view bytes, PlatformFailure& failure)
{
    const HANDLE port = m_handles->port;
    if (port == INVALID_HANDLE_VALUE) {
        failure = PlatformFailure::System(ERROR_INVALID_HANDLE);
        return false;
    }
    // An event for this write alone: writes never share one with the reader.
    const HANDLE done = NewEvent(false);
    if (!done) {
        failure = LastSystemFailure();
        return false;
    }
    OVERLAPPED record{};
    record.hEvent = done;
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    bool cancelled = false;
    bool completed = WriteFile(port, bytes.data(), length, &written, &record);
    if (!completed && GetLastError() == ERROR_IO_PENDING) {
        // The write time-outs bound this wait; CancelWrites ends it sooner.
        const HANDLE either[2] = {done, m_handles->cancel};
        if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(port, &record);
            cancelled = true;
        }
        // Waiting here too: an event can be seen set a moment before the
        // system has finished the record (ERROR_IO_INCOMPLETE under Wine).
        completed = GetOverlappedResult(port, &record, &written, TRUE);
    }
    if (!completed)
        failure = cancelled ? PlatformFailure::Of(PlatformFailure::Kind::Cancelled) : LastSystemFailure();
    CloseHandle(done);
    // A write the driver ended at its time-out with bytes left over is a
    // failed write: the phone would otherwise wait for the rest of a command.
    if (completed && written != length)
        failure = PlatformFailure::Of(PlatformFailure::Kind::TimedOut);
    return completed && written == length;
}

CSerialDevice::WaitResult CSerialDevice::WaitForInput(PlatformFailure& failure)
{
    Handles& h = *m_handles;
    if (!h.readerStarted) {
        // Done once, on the reader thread: watch only for received characters,
        // and let the reader run ahead of the main thread.
        SetCommMask(h.port, EV_RXCHAR);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        h.readerStarted = true;
    }
    for (;;) {
        if (h.Woken())
            return WaitResult::Woken;
        ResetEvent(h.received);
        h.waitRecord = OVERLAPPED{};
        h.waitRecord.hEvent = h.received;
        h.eventMask = 0;
        // Completed at once: characters came since the last wait. They are
        // read now, not left in the queue until another one arrives.
        if (WaitCommEvent(h.port, &h.eventMask, &h.waitRecord)) {
            if (h.eventMask & EV_RXCHAR)
                return WaitResult::Input;
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            failure = LastSystemFailure();
            return WaitResult::Failed;
        }
        const HANDLE either[2] = {h.wake, h.received};
        const DWORD which = WaitForMultipleObjects(2, either, FALSE, INFINITE);
        DWORD unused = 0;
        if (which == WAIT_OBJECT_0) {
            // A new event mask completes the pending wait (with no events);
            // the record stays untouched until the system has let go of it.
            SetCommMask(h.port, 0);
            CancelIo(h.port);
            GetOverlappedResult(h.port, &h.waitRecord, &unused, TRUE);
            return WaitResult::Woken;
        }
        // Waiting for the record as well (TRUE): the event can be seen set a
        // moment before the system has finished it.
        if (which != WAIT_OBJECT_0 + 1 || !GetOverlappedResult(h.port, &h.waitRecord, &unused, TRUE)) {
            // A wait that the driver ends with an error (device removed, a
            // line error under abort-on-error) would end every later one too.
            failure = LastSystemFailure();
            return WaitResult::Failed;
        }
        if (h.eventMask & EV_RXCHAR)
            return WaitResult::Input;
    }
}

bool CSerialDevice::Pause(std::chrono::milliseconds pause)
{
    return WaitForSingleObject(m_handles->wake, static_cast<DWORD>(pause.count())) != WAIT_OBJECT_0;
}

bool CSerialDevice::ReadQueued(std::string& bytes, PlatformFailure& failure)
{
    Handles& h = *m_handles;
    DWORD lineErrors = 0;
    COMSTAT status{};
    // Also lifts the abort-on-error block after a line error. When it cannot
    // say how much is queued, nothing is read on this pass.
    if (!ClearCommError(h.port, &lineErrors, &status) || status.cbInQue == 0)
        return true;
    std::vector<char> block(status.cbInQue);
    OVERLAPPED record{};
    record.hEvent = h.readDone;
    ResetEvent(h.readDone);
    DWORD got = 0;
    bool completed = ReadFile(h.port, block.data(), static_cast<DWORD>(block.size()), &got, &record);
    if (!completed && GetLastError() == ERROR_IO_PENDING)
        completed = GetOverlappedResult(h.port, &record, &got, TRUE);
    if (!completed) {
        failure = LastSystemFailure();
        return false;
    }
    bytes.append(block.data(), got);
    return true;
}

size_t CSerialDevice::QueuedInput() const
{
    DWORD lineErrors = 0;
    COMSTAT status{};
    if (m_handles->port == INVALID_HANDLE_VALUE || !ClearCommError(m_handles->port, &lineErrors, &status))
        return 0;
    return status.cbInQue;
}

void CSerialDevice::CancelWrites()
{
    if (m_handles->cancel)
        SetEvent(m_handles->cancel);
}

void CSerialDevice::Wake()
{
    if (m_handles->wake)
        SetEvent(m_handles->wake);
}

void CSerialDevice::DiscardInput()
{
    if (m_handles->port != INVALID_HANDLE_VALUE)
        PurgeComm(m_handles->port, PURGE_RXCLEAR);
}

void CSerialDevice::DiscardPending()
{
    if (m_handles->port != INVALID_HANDLE_VALUE)
        PurgeComm(m_handles->port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_TXABORT);
}

void CSerialDevice::Close()
{
    Handles& h = *m_handles;
    if (h.port != INVALID_HANDLE_VALUE) {
        if (h.foundValid) {
            SetCommState(h.port, &h.foundState);
            SetCommTimeouts(h.port, &h.foundTimeouts);
            h.foundValid = false;
        }
        CloseHandle(h.port);
    }
    h.port = INVALID_HANDLE_VALUE;
}
