/*
 * Tests the single-instance guard, a shared memory block per program name, display session and
 * account. A first start creates the block with mode 0600 and later stores its window handle in
 * it. A later start in the same session finds the block and reports it is not first. If a handle
 * is stored, it passes that handle and the message to the handoff sender. Child processes act as
 * first instances that can be killed or run under another account, showing that a dead owner's
 * block is taken over and that another account's live instance refuses a start.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using plat::InstanceBlock;
using plat::WindowHandle;

constexpr int32_t kMessage = 6032;

// Each test uses mapping names of its own, so that parallel runs never meet.
std::string UniqueName(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "9Y416438}" + std::string(info->name()) + "-" + tag + "-" + std::to_string(getpid());
}

std::string ShmPath(const std::string& name, const std::string& session) {
    // POSIX shared memory objects appear as files under /dev/shm, so the tests read, stat and
    // probe the block there.
    return "/dev/shm" + plat::InstanceBlockName(name, session, geteuid());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records each window and message a handoff sender is called with, in place of sending. The sender
// captures this, so the Recorder must outlive every block given it.
struct Recorder {
    std::vector<std::pair<WindowHandle, uint32_t>> sent;
    plat::HandoffSender Sender() {
        return
            [this](WindowHandle window, uint32_t message) { sent.emplace_back(window, message); };
    }
};

// Characters outside the portable set become % and two upper-case hex digits, as in '}' to %7D,
// '/' to %2F and ':' to %3A. The escaping covers '@', '#' and '%' as well, so the '@' before the
// session and the '#' before the account stay unambiguous. Empty parts still give both separators.
TEST(SingleInstanceName, EscapesEverythingOutsideThePortableSet) {
    struct Case {
        const char* mapping;
        const char* session;
        uid_t account;
        const char* name;
    } cases[] = {
        {"9Y416438-9D0S-3136-6409-93710511R307}occcwxy", ":0", 1000,
         "/instance-9Y416438-9D0S-3136-6409-93710511R307%7Docccwxy@%3A0#1000"},
        {"a/b@c%#1", "host:10", 0, "/instance-a%2Fb%40c%25%231@host%3A10#0"},
        {"", "", 7, "/instance-@#7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::InstanceBlockName(c.mapping, c.session, c.account), c.name) << c.mapping;
    // The console's and the ordering client's names stay apart.
    EXPECT_NE(plat::InstanceBlockName("9Y416438-9D0S-3136-6409-93710511R307}occcwxy", ":0", 0),
              plat::InstanceBlockName("9Y416438-9D0S-3136-6409-93710511R307}occcwxyjd", ":0", 0));
}

// The session is DISPLAY without its screen number, so ":12.1" gives ":12" while the dot in
// host.lan stays. An unset DISPLAY gives an empty session, and the variable is restored at the
// end.
TEST(SingleInstanceName, SessionIsTheDisplayWithoutItsScreen) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved != nullptr ? saved : "";
    struct Case {
        const char* display;
        const char* session;
    } cases[] = {{":0", ":0"}, {":0.0", ":0"}, {":12.1", ":12"}, {"host.lan:10.0", "host.lan:10"}};
    for (const Case& c : cases) {
        setenv("DISPLAY", c.display, 1);
        EXPECT_EQ(plat::DisplaySession(), c.session) << c.display;
    }
    unsetenv("DISPLAY");
    EXPECT_EQ(plat::DisplaySession(), "");
    if (saved != nullptr)
        setenv("DISPLAY", keep.c_str(), 1);
}

TEST(SingleInstance, FirstOwnsALaterStartHandsOffToTheStoredHandle) {
    const std::string name = UniqueName("a");
    Recorder recorder;
    InstanceBlock first;
    ASSERT_TRUE(first.Create(name, "s", kMessage, recorder.Sender()));
    EXPECT_EQ(ReadAll(ShmPath(name, "s")), std::string(128, '\0'));
    struct stat info {};
    ASSERT_EQ(stat(ShmPath(name, "s").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Before the handle is stored: false, and nothing is sent.
    InstanceBlock early;
    EXPECT_FALSE(early.Create(name, "s", kMessage, recorder.Sender()));
    EXPECT_TRUE(recorder.sent.empty());

    first.StoreWindowHandle(0x1234ABCD);
    std::string block = ReadAll(ShmPath(name, "s"));
    // The handle sits as four little-endian bytes at the start, 0x1234ABCD as CD AB 34 12.
    EXPECT_EQ(block.substr(0, 4), std::string("\xCD\xAB\x34\x12", 4));
    EXPECT_EQ(block.substr(4), std::string(124, '\0'));

    InstanceBlock second;
    // With a handle stored, the later start sends it the message exactly once.
    EXPECT_FALSE(second.Create(name, "s", kMessage, recorder.Sender()));
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0], std::make_pair(WindowHandle{0x1234ABCD}, uint32_t{6032}));

    // Once the first has closed, the block is gone and the next start is first.
    first.Close();
    EXPECT_NE(access(ShmPath(name, "s").c_str(), F_OK), 0);
    InstanceBlock next;
    EXPECT_TRUE(next.Create(name, "s", kMessage, recorder.Sender()));
    EXPECT_EQ(recorder.sent.size(), 1u);
}

TEST(SingleInstance, OtherProgramsAndSessionsHaveBlocksOfTheirOwn) {
    const std::string name = UniqueName("b");
    Recorder recorder;
    InstanceBlock console, client, otherSession;
    EXPECT_TRUE(console.Create(name, ":0", kMessage, recorder.Sender()));
    // The "jd" suffix and the other session each name a separate block, so all three are first.
    EXPECT_TRUE(client.Create(name + "jd", ":0", kMessage, recorder.Sender()));
    EXPECT_TRUE(otherSession.Create(name, ":1", kMessage, recorder.Sender()));
    EXPECT_TRUE(recorder.sent.empty());
}

// A first instance in a child process, which the test can kill; of another account when one
// is given.
class OwnerProcess {
  public:
    // The pipe tells the parent whether the child became first and also holds the parent back
    // until the block and handle exist. A child that exits early, as with exit code 3 on a failed
    // account switch, closes the pipe, so the read gets no byte and the test fails.
    OwnerProcess(const std::string& name, WindowHandle handle, uid_t account = geteuid()) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (account != geteuid() && (setgid(account) != 0 || setuid(account) != 0))
                _exit(3);
            InstanceBlock block;
            char answer = block.Create(name, "s", kMessage, nullptr) ? 'y' : 'n';
            block.StoreWindowHandle(handle);
            (void)!write(ready[1], &answer, 1);
            // Keeps holding the block until it is killed.
            pause();
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        EXPECT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        first_ = answer == 'y';
    }
    ~OwnerProcess() { Kill(); }
    bool first() const { return first_; }
    // SIGKILL allows the child no cleanup, and the child is reaped afterwards. Setting pid_ to -1
    // makes a later call, such as the destructor's, do nothing.
    void Kill() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool first_ = false;
};

TEST(SingleInstance, BlockOfAKilledInstanceIsTakenOver) {
    const std::string name = UniqueName("c");
    Recorder recorder;
    OwnerProcess owner(name, 77);
    ASSERT_TRUE(owner.first());
    InstanceBlock second;
    EXPECT_FALSE(second.Create(name, "s", kMessage, recorder.Sender()));
    EXPECT_EQ(recorder.sent.size(), 1u);

    owner.Kill();  // the block stays behind, with its handle, but nobody holds the lock
    ASSERT_EQ(access(ShmPath(name, "s").c_str(), F_OK), 0);
    // With no live owner, the start takes the block over and zeroes it, sending nothing to the
    // dead handle.
    InstanceBlock next;
    EXPECT_TRUE(next.Create(name, "s", kMessage, recorder.Sender()));
    EXPECT_EQ(ReadAll(ShmPath(name, "s")), std::string(128, '\0'));
    EXPECT_EQ(recorder.sent.size(), 1u);
}

// Runs a start of the program in a child process under another account, with its standard
// error captured: its exit code (0 first instance, 1 not, 2 it sent a message) and that text.
std::pair<int, std::string> StartAs(uid_t account, const std::string& name) {
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_t child = fork();
    if (child == 0) {
        // Only standard error reaches the pipe, where a refused start explains itself.
        dup2(err[1], STDERR_FILENO);
        if (setgid(account) != 0 || setuid(account) != 0)
            _exit(3);
        // Session "s", the one OwnerProcess uses.
        setenv("DISPLAY", "s", 1);
        bool sent = false;
        bool first =
            plat::CreateMapFile(name, kMessage, [&](WindowHandle, uint32_t) { sent = true; });
        plat::CloseMapFile();
        _exit(sent ? 2 : first ? 0 : 1);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see end of
    // stream after the child exits.
    close(err[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(err[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// One instance per display across accounts, but only while it lives.
TEST(SingleInstance, AnotherAccountsInstanceRefusesAStartOnlyWhileItLives) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start as other accounts";
    constexpr uid_t kOwner = 65534, kStarter = 65533;
    // Owner 0 is root. A live owner of either account makes the starter exit 1 with one line of
    // explanation, and a killed owner lets it start first in silence.
    const struct {
        uid_t owner;
        bool killed;
        int exitCode;
        bool saysWhy;
    } cases[] = {
        {0, false, 1, true},
        {kOwner, false, 1, true},
        {kOwner, true, 0, false},  // its block stays behind: only its account may remove it
    };
    for (const auto& c : cases) {
        std::string tag = std::to_string(c.owner);
        tag += c.killed ? "k" : "f";
        const std::string name = UniqueName(tag);
        OwnerProcess owner(name, 42, c.owner);
        ASSERT_TRUE(owner.first());
        if (c.killed)
            owner.Kill();
        const auto [exitCode, errors] = StartAs(kStarter, name);
        EXPECT_EQ(exitCode, c.exitCode) << c.owner << (c.killed ? " killed" : "");
        if (c.saysWhy)
            EXPECT_EQ(errors,
                      "platform_tests: not started: an instance of another account runs "
                      "on this display\n");
        else
            EXPECT_EQ(errors, "");
        // The block name carries the owner's account, and a killed owner leaves its block behind,
        // so the test removes it by that name.
        shm_unlink(plat::InstanceBlockName(name, "s", c.owner).c_str());
    }
}

// CreateMapFile takes its session from DISPLAY, so ":97.0" puts the block in ":97". A direct
// Create there hands off to handle 5, and after CloseMapFile the block is gone.
TEST(SingleInstance, ProgramBlockLivesInThisDisplaysSession) {
    const char* saved = std::getenv("DISPLAY");
    std::string keep = saved != nullptr ? saved : "";
    setenv("DISPLAY", ":97.0", 1);
    const std::string name = UniqueName("e");
    Recorder recorder;
    ASSERT_TRUE(plat::CreateMapFile(name, kMessage, recorder.Sender()));
    plat::StoreMainWindowHandle(5);
    InstanceBlock second;
    EXPECT_FALSE(second.Create(name, ":97", kMessage, recorder.Sender()));
    plat::CloseMapFile();
    InstanceBlock after;
    EXPECT_TRUE(after.Create(name, ":97", kMessage, recorder.Sender()));
    EXPECT_EQ(recorder.sent, (std::vector<std::pair<WindowHandle, uint32_t>>{{5, 6032}}));
    if (saved != nullptr)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
