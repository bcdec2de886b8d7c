// The system's error codes and their texts, and the one way every platform
// call that can fail says why: a PlatformFailure filled through its last
// parameter, while what the call returns (false, an invalid handle, an
// empty name, Failed) says that it failed.
#pragma once

#include "platform/cstring.h"

struct PlatformFailure {
    enum class Kind {
        System,         // the system refused: code holds its error code
        OwnTerminal,    // the port named is the program's own terminal, not a modem
        Held,           // another program (or run) holds the port
        HeldUnseen,     // the port is in another's exclusive mode, and its holder could not be seen (code: EBUSY)
        NotRegularFile, // the file's name is a link, FIFO, device or folder
        OtherNames,     // a regular file with other names (a hard link)
        TimedOut,       // the call's bound ran out
        Cancelled,      // another thread ended the call
        TooLong,        // more bytes came than the caller allows
        OpenToOthers,   // a shared file that others than its users may read or write
        Stranger,       // a place in a queue held by no live run (holderPid: the process it names)
        Full,           // every place in a queue is taken
        Replaced,       // a shared file another process put another one in place of
    };
    Kind kind = Kind::System;
    int code = 0;
    int holderPid = 0; // Held: the holder's process id when known, else 0

    static PlatformFailure System(int code) { return {Kind::System, code, 0}; }
    static PlatformFailure Of(Kind kind) { return {kind, 0, 0}; }
};

// Fills failure with why and returns false: a failing call's one line.
inline bool Fail(PlatformFailure& failure, PlatformFailure why)
{
    failure = why;
    return false;
}

// The failure of the last system call on this thread.
PlatformFailure LastSystemFailure();

// The system's own message for the code, in code page 1251; empty when the
// system has none.
CString SystemErrorText(int code);

// The system's message for the code, or the code as a number where the
// system has none: a reason is never left blank.
inline CString SystemErrorTextOrCode(int code)
{
    const CString text = SystemErrorText(code);
    return text.IsEmpty() ? CString::Formatted("%d", code) : text;
}
