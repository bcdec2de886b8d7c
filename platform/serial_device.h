// A serial line to a phone or GSM modem: opened exclusively, set to
// 9600 8N1 raw, written with a deadline, and waited on by one reader thread
// that another thread can wake at any moment.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cstring.h"
#include "platform/sys_error.h"

class CSerialDevice {
public:
    CSerialDevice();
    // Closes the line and releases the wake-up.
    ~CSerialDevice();
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // Opens the device by its name exactly as typed, for reading and writing,
    // exclusively: a port another program holds (its exclusive mode, its
    // lock file, a lock of another run) is refused, and so is the
    // program's own terminal (OwnTerminal); a port held is Held, with the
    // holder's process id when its lock file names it. On Linux a lock file
    // of this run is made where the lock folder is writable.
    bool Open(const CString& name, PlatformFailure& failure);
    // The same for a path exactly as the system names it: on Linux the bytes
    // the command line gave, which need not be 1251 text.
    bool OpenPath(const std::string& path, PlatformFailure& failure);

    // 9600 baud, 8 data bits, no parity, one stop bit, raw bytes both ways
    // (no software flow control either), reads that return at once with
    // what is queued; hardware flow control, DTR and RTS stay as the driver
    // had them. The settings found here are put back by Close. Fails for a
    // device that is no serial line.
    bool Configure(PlatformFailure& failure);

    // Drops what was received and not read yet.
    void DiscardInput();

    // Drops what was received and not read yet, and what was written and
    // has not left yet: a close then has nothing to wait for.
    void DiscardPending();

    bool IsOpen() const;

    // Writes all bytes, or fails: the write has 10 ms per byte plus 50 ms
    // (TimedOut), and ends at once when CancelWrites is called (Cancelled).
    bool WriteAll(std::string_view bytes, PlatformFailure& failure);

    // From any thread: ends the pending WriteAll's wait for the line to
    // drain; later ones write only what the line takes at once.
    void CancelWrites();

    enum class WaitResult { Input, Woken, Failed };
    // Blocks until something is to be read (or the line hung up: the read
    // then reports it), or until Wake. Never returns for nothing and takes
    // no CPU while the line is quiet. failure is filled when Failed.
    WaitResult WaitForInput(PlatformFailure& failure);

    // Sleeps for the pause; false when Wake cut it short.
    bool Pause(std::chrono::milliseconds pause);

    // Appends the bytes queued now. False when the line failed (hung up,
    // device gone). Bytes read before the failure are appended all the same.
    bool ReadQueued(std::string& bytes, PlatformFailure& failure);

    // How many received bytes wait to be read; 0 when it cannot tell.
    size_t QueuedInput() const;

    // From any thread: makes the pending and every later WaitForInput and
    // Pause return at once.
    void Wake();

    // Puts back the settings Configure found, gives up the exclusive use
    // and the lock file, and closes the line (once; later calls do
    // nothing). The wake-up stays usable until the object is destroyed.
    void Close();

private:
    // The system's handles of each half: a descriptor pair on POSIX, the
    // port handle with its overlapped records on Windows.
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};
