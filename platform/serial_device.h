// A serial line to a phone or GSM modem: opened exclusively, set to
// 9600 8N1 raw, written with a deadline, and waited on by one reader thread
// that another thread can wake at any moment.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cstring.h"

// Why Open failed.
struct OpenFailure {
    enum class Why {
        System,      // the system refused: error holds its code
        OwnTerminal, // the name is the program's own terminal, not a modem
        Held,        // another program holds the port
    };
    Why why = Why::System;
    int error = 0;
    int holderPid = 0; // Held: the holder's process id when its lock file names it
};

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
    // program's own terminal. On Linux a lock file of this run is made
    // where the lock folder is writable.
    bool Open(const CString& name, OpenFailure& failure);
    // The same for a path exactly as the system names it: on Linux the bytes
    // the command line gave, which need not be 1251 text.
    bool OpenPath(const std::string& path, OpenFailure& failure);

    // 9600 baud, 8 data bits, no parity, one stop bit, raw bytes both ways
    // (no software flow control either), reads that return at once with
    // what is queued; hardware flow control, DTR and RTS stay as the driver
    // had them. The settings found here are put back by Close. Fails for a
    // device that is no serial line (error holds the code).
    bool Configure(int& error);

    // Drops what was received and not read yet.
    void DiscardInput();

    // Drops what was received and not read yet, and what was written and
    // has not left yet: a close then has nothing to wait for.
    void DiscardPending();

    bool IsOpen() const;

    // Writes all bytes, or fails: the write has 10 ms per byte plus 50 ms,
    // and ends at once when CancelWrites is called.
    bool WriteAll(std::string_view bytes);

    // From any thread: ends the pending WriteAll's wait for the line to
    // drain; later ones write only what the line takes at once.
    void CancelWrites();

    enum class WaitResult { Input, Woken, Failed };
    // Blocks until something is to be read (or the line hung up: the read
    // then reports it), or until Wake. Never returns for nothing and takes
    // no CPU while the line is quiet.
    WaitResult WaitForInput(int& error);

    // Sleeps for the pause; false when Wake cut it short.
    bool Pause(std::chrono::milliseconds pause);

    // Appends the bytes queued now. False when the line failed (hung up,
    // device gone); error holds the code. Bytes read before the failure are
    // appended all the same.
    bool ReadQueued(std::string& bytes, int& error);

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
