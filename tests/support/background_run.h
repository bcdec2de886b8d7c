// A run of the command on a thread of its own, in a folder of its own: for
// tests that run several at once, or signal one while it runs.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.h"

namespace testing_support {

// One run of the command in a folder of its own, started on a thread.
class BackgroundRun {
public:
    BackgroundRun(const char* exe, std::vector<std::string> args, std::vector<std::string> env = {})
        : m_exe(CopyExecutable(exe, m_folder.Path()))
    {
        env.push_back("LC_ALL=C.UTF-8");
        m_thread = std::thread([this, args = std::move(args), env = std::move(env)] {
            m_result = RunCommand(m_exe, args, m_folder.Path(), std::chrono::seconds(60), "", env,
                                  StandardOutput::Captured, [this](int pid) { m_pid = pid; });
        });
    }
    ~BackgroundRun()
    {
        if (m_thread.joinable()) {
            Signal(SIGKILL);
            m_thread.join();
        }
    }

    CommandResult Result()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

    // The process id, once it has started.
    int Pid() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_pid == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_pid;
    }

    void Signal(int signal) const
    {
        if (const int pid = Pid(); pid > 0)
            kill(pid, signal);
    }

    // True once the run's log holds the line (UTF-8), within the time (a
    // run queued behind slow ones gets its turn late).
    bool Logged(const std::string& line, std::chrono::seconds within = std::chrono::seconds(20)) const
    {
        const std::string wanted = Ansi(line);
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const std::string& logged : Log())
                if (logged == wanted)
                    return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::string> Log() const { return LogTexts(m_folder.Path()); }

private:
    TempDir m_folder;
    std::string m_exe;
    std::atomic<int> m_pid{0};
    CommandResult m_result;
    std::thread m_thread;
};

} // namespace testing_support
