// The phone-sim command as README's demo and the benchmarks use it: the port
// on the first line, faults from the command line, events, and a clean end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/writes.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// phone-sim started with its standard input on a pipe, standard output on a
// pipe and standard error in a file.
class PhoneSimProcess {
public:
    explicit PhoneSimProcess(const std::vector<std::string>& args)
    {
        m_errPath = ::testing::TempDir() + "phone-sim-err-" + std::to_string(::getpid());
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(PHONE_SIM_EXE)};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(PHONE_SIM_EXE, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~PhoneSimProcess()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        CloseStdin();
        if (m_stdout >= 0)
            ::close(m_stdout);
        ::unlink(m_errPath.c_str());
    }

    std::string FirstLine(std::chrono::milliseconds timeout = 5s)
    {
        std::string line;
        char c;
        pollfd fd{m_stdout, POLLIN, 0};
        while (::poll(&fd, 1, static_cast<int>(timeout.count())) > 0 && ::read(m_stdout, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void CloseStdin()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    // The exit code, or -1 when it did not end by itself in time.
    int Wait(std::chrono::milliseconds timeout = 3s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }
    std::string Events() const { return Slurp(m_errPath); }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_stdin = -1, m_stdout = -1;
    std::string m_errPath;
};

std::string Exchange(int fd, const std::string& bytes, const std::string& until)
{
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char buffer[512];
    while (text.find(until) == std::string::npos && ::poll(&p, 1, 3000) > 0) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    return text;
}

TEST(PhoneSimCommand, ServesThroughItsLinkWithFaultsFromTheCommandLine)
{
    std::string dir = ::testing::TempDir();
    std::string link = dir + "phone-sim-port-" + std::to_string(::getpid());
    std::string record = dir + "phone-sim-record-" + std::to_string(::getpid());
    ::unlink(record.c_str());
    PhoneSimProcess sim({"--link", link, "--record", record, "--fault", "cmgf:unsolicited:+CMTI: \"SM\",7", "--fault",
                         "pdu:cms:330@2"});
    std::string port = sim.FirstLine();
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(port, target);

    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    // Two messages of "Hi": the first is sent, the second refused.
    const auto writes = WritesOf({kHiPdu, kHiPdu}, false);
    EXPECT_EQ(Exchange(fd, writes[0], "OK\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(Exchange(fd, writes[1], "OK\r\n"), "\r\n+CMTI: \"SM\",7\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange(fd, writes[2], "> "), "\r\n> ");
    EXPECT_EQ(Exchange(fd, writes[3], "OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(Exchange(fd, writes[4], "> "), "\r\n> ");
    EXPECT_EQ(Exchange(fd, writes[5], "\r\n+CMS ERROR: 330\r\n"), "\r\n+CMS ERROR: 330\r\n");
    ::close(fd);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0) << "the link outlived the simulator";
    EXPECT_EQ(Slurp(record), Joined(writes, writes.size()));
    std::string events = sim.Events();
    EXPECT_NE(events.find("command: AT+CMGF=0"), std::string::npos) << events;
    EXPECT_NE(events.find("delivered to 79210000000: Hi"), std::string::npos) << events;
    EXPECT_NE(events.find("fault: +CMS ERROR at PDU"), std::string::npos) << events;
    ::unlink(record.c_str());
}

TEST(PhoneSimCommand, EndsWithStandardInputWhenAskedAndRefusesBadArguments)
{
    {
        PhoneSimProcess sim({"--until-stdin-eof", "--quiet"});
        EXPECT_EQ(sim.FirstLine().rfind("/dev/pts/", 0), 0u);
        EXPECT_EQ(sim.Wait(200ms), -1); // still serving
        sim.CloseStdin();
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_EQ(sim.Events(), "");
    }
    // clang-format off
    const std::vector<std::vector<std::string>> bad = {
        {"--fault", "pdu"}, {"--fault", "pdu:boom"}, {"--fault", "nowhere:error"},
        {"--fault", "cmgs:cms:abc"}, {"--latency"}, {"--latency", "-5"}, {"--frobnicate"},
        {"--first-latency", "soon"}, {"--fault", "pdu:cutoff:5"},
        {"--report", "lost"}, {"--report", "failed:1G"}, {"--report", "never:41"}, {"--report-fault", "late"},
        {"--refuse-ds", "1,"}, {"--refuse-ds", "x"}, {"--pin-attempts", "three"},
    };
    // clang-format on
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        PhoneSimProcess sim(args);
        EXPECT_EQ(sim.Wait(), 2);
        EXPECT_NE(sim.Events().find("usage: rivazivov-phone-sim"), std::string::npos);
    }
}

} // namespace
