// The store of PINs a SIM refused: its keyed hash (RFC 4231's vectors), a
// record that holds no PIN and tells the refused one from any other, per
// port and per SIM, closed to other users, forgotten once the SIM takes a
// PIN; and nothing planted under a record's name trusted or followed.
#include "platform/refused_pins.h"

#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <string>

#include "platform/keyed_hash.h"
#include "tests/support/run_command.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

TEST(KeyedHash, MatchesTheStandardsVectors)
{
    EXPECT_EQ(KeyedHash(std::string(20, '\x0b'), "Hi There"),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(KeyedHash("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(KeyedHash(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

constexpr char kPort[] = "/dev/null";
constexpr char kIccid[] = "89860025128306012474";

TEST(RefusedPins, TellTheRefusedPinAndHoldNoPin)
{
    TempDir folder;
    const mode_t mask = umask(077);
    CRefusedPins store(folder.Path(), kPort);
    PlatformFailure failure;
    EXPECT_FALSE(store.WasRefused("86429753"));
    ASSERT_TRUE(store.Remember("86429753", failure));
    umask(mask);
    EXPECT_TRUE(store.WasRefused("86429753"));
    EXPECT_FALSE(store.WasRefused("86429754"));
    const std::string record = ReadFile(store.PortRecord().str());
    EXPECT_EQ(record.find("86429753"), std::string::npos) << record;
    struct stat file {};
    ASSERT_EQ(stat(store.PortRecord().GetString(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0660u);
    // Another run of the port reads it; the SIM takes a PIN: it is gone.
    EXPECT_TRUE(CRefusedPins(folder.Path(), kPort).WasRefused("86429753"));
    store.Forget();
    EXPECT_FALSE(store.WasRefused("86429753"));
    EXPECT_EQ(testing_support::FilesIn(folder.Path()).size(), 0u);
}

// A known SIM is judged by its own record; a run that cannot tell the SIM
// goes by the port's.
TEST(RefusedPins, PerSimWhereTheSimIsKnown)
{
    TempDir folder;
    CRefusedPins refusing(folder.Path(), kPort);
    refusing.SetSim(kIccid);
    PlatformFailure failure;
    ASSERT_TRUE(refusing.Remember("1234", failure));
    CRefusedPins sameSim(folder.Path(), kPort);
    sameSim.SetSim(kIccid);
    EXPECT_TRUE(sameSim.WasRefused("1234"));
    CRefusedPins otherSim(folder.Path(), kPort);
    otherSim.SetSim("89014103211118510720");
    EXPECT_FALSE(otherSim.WasRefused("1234"));
    EXPECT_TRUE(CRefusedPins(folder.Path(), kPort).WasRefused("1234")) << "the SIM not known: the port's record";
}

// A link, a FIFO or a file others may write under a record's name: none
// says that a PIN was refused, none is followed; a new record replaces the
// link itself.
TEST(RefusedPins, PlantedNamesAreNeitherTrustedNorFollowed)
{
    TempDir folder;
    CRefusedPins store(folder.Path(), kPort);
    PlatformFailure failure;
    ASSERT_TRUE(store.Remember("1234", failure));
    const std::string record = ReadFile(store.PortRecord().str());
    const std::string target = folder.Path() + "/target";
    std::ofstream(target) << record;

    ASSERT_EQ(chmod(store.PortRecord().GetString(), 0666), 0);
    EXPECT_FALSE(store.WasRefused("1234")) << "a record others may write";
    ASSERT_EQ(unlink(store.PortRecord().GetString()), 0);
    ASSERT_EQ(mkfifo(store.PortRecord().GetString(), 0660), 0);
    EXPECT_FALSE(store.WasRefused("1234")) << "a FIFO";
    ASSERT_EQ(unlink(store.PortRecord().GetString()), 0);
    ASSERT_EQ(symlink(target.c_str(), store.PortRecord().GetString()), 0);
    EXPECT_FALSE(store.WasRefused("1234")) << "a link";
    ASSERT_TRUE(store.Remember("5678", failure));
    EXPECT_EQ(ReadFile(target), record) << "the link's target untouched";
    EXPECT_TRUE(store.WasRefused("5678"));
}

// Root and the port's group only: another user may not read a record.
TEST(RefusedPins, ClosedToOtherUsers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    TempDir folder;
    chmod(folder.Path().c_str(), 0755);
    CRefusedPins store(folder.Path(), kPort);
    PlatformFailure failure;
    ASSERT_TRUE(store.Remember("1234", failure));
    const pid_t other = fork();
    if (other == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && open(store.PortRecord().GetString(), O_RDONLY) < 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user read the record";
}

// In a folder with the sticky bit (the packaged log folder) a record of
// another user of the port's group is rewritten where it stands, and
// emptied where it may not be removed.
TEST(RefusedPins, AnotherUsersRecordInAStickyFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another user needs root";
    constexpr gid_t kGroup = 65534;
    TempDir folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
    const std::string port = folder.Path() + "/port";
    std::ofstream(port) << "";
    ASSERT_EQ(chown(port.c_str(), 0, kGroup), 0);
    CRefusedPins store(folder.Path(), port);
    PlatformFailure failure;
    ASSERT_TRUE(store.Remember("1234", failure));
    const pid_t other = fork();
    if (other == 0) {
        const gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kGroup) != 0 || setuid(65534) != 0)
            _exit(2);
        CRefusedPins theirs(folder.Path(), port);
        PlatformFailure why;
        if (!theirs.Remember("5678", why) || !theirs.WasRefused("5678"))
            _exit(3);
        theirs.Forget();
        _exit(theirs.WasRefused("5678") ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_FALSE(store.WasRefused("1234"));
}

// A FIFO another user planted under the record's name, with a reader on
// it, in the sticky folder where a run of another user of the group may
// not replace it: never opened, and the refusal not kept there.
TEST(RefusedPins, FifoPlantedInAStickyFolderIsNeverOpened)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "other users need root";
    constexpr gid_t kGroup = 65534;
    TempDir folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
    const std::string port = folder.Path() + "/port";
    std::ofstream(port) << "";
    ASSERT_EQ(chown(port.c_str(), 0, kGroup), 0);
    CRefusedPins store(folder.Path(), port);
    const std::string planted = store.PortRecord().str();
    ASSERT_EQ(mkfifo(planted.c_str(), 0660), 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, kGroup), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0660), 0); // whatever the umask: the group may write it
    const int reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, planted.c_str(), IN_OPEN), 0);
    const pid_t other = fork();
    if (other == 0) {
        const gid_t groups[] = {kGroup};
        if (setgroups(1, groups) != 0 || setgid(kGroup) != 0 || setuid(65533) != 0)
            _exit(2);
        CRefusedPins theirs(folder.Path(), port);
        PlatformFailure why;
        _exit(theirs.Remember("5678", why) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    alignas(inotify_event) char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "the FIFO was opened";
    close(watch);
    close(reader);
}

// One process at a time holds a SIM (two ports of one modem reach it): the
// other waits its bound out, or ends at once when told to stop, and has it
// once the first lets go. The lock file is the group's alone; one planted
// in its place is not opened, and holds nothing.
TEST(RefusedPins, OneAtATimeHoldsTheSim)
{
    using Hold = CRefusedPins::Hold;
    using namespace std::chrono_literals;
    TempDir folder;
    CRefusedPins first(folder.Path(), kPort), second(folder.Path(), "/dev/ttyUSB3");
    EXPECT_EQ(first.HoldSim(0ms, [] { return false; }), Hold::Taken) << "no SIM known: nothing to hold";
    first.SetSim("89701010050000000017");
    second.SetSim("89701010050000000017");
    ASSERT_EQ(first.HoldSim(0ms, [] { return false; }), Hold::Taken);
    EXPECT_EQ(second.HoldSim(120ms, [] { return false; }), Hold::Busy);
    EXPECT_EQ(second.HoldSim(10s, [] { return true; }), Hold::Interrupted);
    first.ReleaseSim();
    EXPECT_EQ(second.HoldSim(0ms, [] { return false; }), Hold::Taken);
    second.ReleaseSim();
    const std::string lock = folder.Path() + "/rivazivov-pin-sim-89701010050000000017.lock";
    struct stat made {};
    ASSERT_EQ(lstat(lock.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0660u);

    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkfifo(lock.c_str(), 0660), 0);
    EXPECT_EQ(first.HoldSim(0ms, [] { return false; }), Hold::Taken) << "an unusable lock holds no run back";
    EXPECT_EQ(second.HoldSim(0ms, [] { return false; }), Hold::Taken);
}

// An entry kept before the PIN goes, with the tries left then (or none
// told), until its answer makes it a refusal or the SIM takes the PIN.
TEST(RefusedPins, EntryUnansweredUntilItsAnswerIsKnown)
{
    TempDir folder;
    CRefusedPins store(folder.Path(), kPort);
    PlatformFailure failure;
    EXPECT_EQ(store.EntryUnanswered("1234"), std::nullopt);
    ASSERT_TRUE(store.RememberEntry("1234", 3, failure));
    EXPECT_EQ(store.EntryUnanswered("1234"), 3);
    EXPECT_EQ(store.EntryUnanswered("4321"), std::nullopt);
    EXPECT_FALSE(store.WasRefused("1234"));
    EXPECT_EQ(ReadFile(store.PortRecord().str()).find("1234"), std::string::npos);
    ASSERT_TRUE(store.RememberEntry("1234", -1, failure));
    EXPECT_EQ(store.EntryUnanswered("1234"), -1);
    ASSERT_TRUE(store.Remember("1234", failure));
    EXPECT_EQ(store.EntryUnanswered("1234"), std::nullopt);
    EXPECT_TRUE(store.WasRefused("1234"));
    ASSERT_TRUE(store.RememberEntry("5678", 2, failure));
    store.Forget();
    EXPECT_EQ(store.EntryUnanswered("5678"), std::nullopt);
}

} // namespace
