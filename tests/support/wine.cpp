#include "tests/support/wine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testing_support::wine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kRussian = "ru_RU.UTF-8";

fs::path Prefix() { return fs::path(Tree()) / "wine"; }
fs::path Locales() { return fs::path(Tree()) / "locale"; }

// What every Wine process of the tests runs with, the locale aside.
std::vector<std::string> WineEnvironment()
{
    return {"WINEPREFIX=" + Prefix().string(), "WINEARCH=win64", "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "LD_PRELOAD=" + (fs::path(Tree()) / "tiocm_shim.so").string()};
}

// Held while the prefix or the locale is made, so that test processes
// started together make them once.
class TreeLock {
public:
    TreeLock() : m_fd(open((fs::path(Tree()) / "wine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd < 0 || flock(m_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + Tree() + "/wine.lock");
    }
    ~TreeLock() { close(m_fd); }
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;

private:
    int m_fd;
};

// Runs a shell line with no standard streams of ours: what Wine starts
// there and keeps running would hold them open.
CommandResult Quietly(const std::string& line, const std::vector<std::string>& environment)
{
    return RunCommand("/bin/sh", {"-c", "exec </dev/null >/dev/null 2>&1; " + line}, Tree(), 300s, "", environment);
}

void Require(const CommandResult& result, const std::string& what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed with exit code " + std::to_string(result.exitCode));
}

// The prefix, made by wineboot; and ru_RU.UTF-8, built with localedef: Wine
// takes its ANSI and OEM code pages from the locale (ru_RU gives 1251/866,
// C gives 1252/437).
void MakeTheTestBed()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const TreeLock lock;
        if (!fs::exists(Prefix() / "system.reg"))
            Require(Quietly("/usr/bin/wineboot -i && /usr/bin/wineserver -w", WineEnvironment()), "wineboot");
        if (!fs::exists(Locales() / kRussian)) {
            const fs::path building = Locales() / "building";
            fs::remove_all(building);
            fs::create_directories(building);
            Require(RunCommand("/usr/bin/localedef", {"-i", "ru_RU", "-f", "UTF-8", (building / kRussian).string()},
                               Tree(), 120s),
                    "localedef");
            fs::rename(building / kRussian, Locales() / kRussian);
        }
    });
}

// The COM numbers this process holds, each by a lock on a file of its own
// (let go by the system when the process ends, however it ends), and the
// links it made, removed when it ends.
// A COM name given to a pseudo-terminal, and which one: a new phone may get
// the number of one that has ended, and with it the same path.
struct LinkedPort {
    std::string name;
    int number = 0;
    struct timespec changed {};
};

struct Links {
    std::mutex lock;
    std::map<std::string, LinkedPort> portOf;   // pty path -> its COM port
    std::vector<std::pair<int, fs::path>> held; // lock file descriptor, link
    ~Links()
    {
        std::error_code ignored;
        for (const auto& [fd, link] : held) {
            fs::remove(link, ignored);
            close(fd);
        }
    }
};

Links& TheLinks()
{
    static Links links;
    return links;
}

// The lock's descriptor once this process holds the number; -1 when another
// process does.
int HoldNumber(int number)
{
    const fs::path locks = fs::path(Tree()) / "ports";
    fs::create_directories(locks);
    const fs::path file = locks / ("com" + std::to_string(number) + ".lock");
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string());
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    close(fd);
    return -1;
}

// A Wine server, and the prefix's services, that outlive the runs: started
// by a run, they would hold the run's output pipes open for as long as they
// stay. The server is kept 30 s after its last client, so that the next
// test's runs find it warm; one already running makes wineserver end at
// once with exit code 2. Under the lock, so that no run starts them while
// another process is starting them.
void StartServer()
{
    std::vector<std::string> environment = WineEnvironment();
    environment.push_back("LOCPATH=" + Locales().string());
    environment.push_back(std::string("LC_ALL=") + kRussian);
    const TreeLock lock;
    Quietly("/usr/bin/wineserver -p30 && exec /usr/bin/wine wineboot", environment);
}

} // namespace

bool Selected() { return std::getenv("RIVAZIVOV_TEST_WINE") != nullptr; }

std::string Tree()
{
    const char* tree = std::getenv("RIVAZIVOV_TEST_WINE");
    return tree ? tree : "";
}

Command CommandFor(const std::string& builtExe, const std::string& folder, Locale locale)
{
    MakeTheTestBed();
    StartServer();
    const fs::path windowsExe = fs::path(Tree()) / "app" / (fs::path(builtExe).filename().string() + ".exe");
    Command command{"/usr/bin/wine", {CopyExecutable(windowsExe.string(), folder)}, WineEnvironment(), "CP866"};
    if (locale == Locale::Russian) {
        command.environment.push_back("LOCPATH=" + Locales().string());
        command.environment.push_back(std::string("LC_ALL=") + kRussian);
    } else {
        command.environment.push_back("LC_ALL=C.UTF-8");
        command.consoleCodeset = "CP437";
    }
    return command;
}

// A new phone under a COM name: the port's state a run kept for the phone
// that had the name before (the phone's own report routing) is not this
// one's. The Linux half tells devices apart by their change time; here the
// tests forget it as a new device's user would.
void ForgetPortState(int number)
{
    const std::string name = "rivazivov-COM" + std::to_string(number) + ".state";
    std::error_code error;
    for (fs::directory_iterator user(Prefix() / "drive_c" / "users", error), end; !error && user != end;
         user.increment(error))
        fs::remove(user->path() / "Temp" / name, error);
}

// COM2 to COM9 first, the names users type; then \\.\COM10 and on, the
// form Windows needs for the numbers past 9. Links Wine made to the
// machine's own serial ports are left alone.
std::string ComPortFor(const std::string& ptyPath)
{
    MakeTheTestBed();
    Links& links = TheLinks();
    const std::lock_guard<std::mutex> hold(links.lock);
    struct stat pty {};
    stat(ptyPath.c_str(), &pty);
    if (const auto given = links.portOf.find(ptyPath); given != links.portOf.end()) {
        LinkedPort& port = given->second;
        if (port.changed.tv_sec != pty.st_ctim.tv_sec || port.changed.tv_nsec != pty.st_ctim.tv_nsec) {
            ForgetPortState(port.number); // another phone on the same path
            port.changed = pty.st_ctim;
        }
        return port.name;
    }
    const fs::path devices = Prefix() / "dosdevices";
    for (int number = 2; number <= 255; ++number) {
        const fs::path link = devices / ("com" + std::to_string(number));
        std::error_code error;
        if (fs::read_symlink(link, error).string().rfind("/dev/tty", 0) == 0)
            continue; // a serial port of the machine's own, linked by Wine
        const int fd = HoldNumber(number);
        if (fd < 0)
            continue;
        fs::remove(link, error); // left by a process that has ended
        if (symlink(ptyPath.c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link.string());
        links.held.emplace_back(fd, link);
        ForgetPortState(number);
        const std::string name = "COM" + std::to_string(number);
        LinkedPort& port = links.portOf[ptyPath];
        port = {number <= 9 ? name : "\\\\.\\" + name, number, pty.st_ctim};
        return port.name;
    }
    throw std::runtime_error("no free COM port number in " + devices.string());
}

std::string WindowsPath(const std::string& hostPath) { return "Z:" + hostPath; }

} // namespace testing_support::wine
