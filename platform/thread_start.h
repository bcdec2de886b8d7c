// A thread the system may refuse, the refusal a value rather than an
// exception: the static builds compile the command without exceptions
// (platform/CMakeLists.txt), this one file aside.
#pragma once

#include <functional>
#include <thread>

// A thread running body; when the system has none to give, a thread that
// is not joinable, and error its code.
std::thread StartThread(std::function<void()> body, int& error);
