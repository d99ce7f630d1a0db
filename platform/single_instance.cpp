#include "platform/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/program_paths.h"

namespace plat {
namespace {

void AppendEscaped(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// True when fd is still the object that carries the name: an owner that closes removes the
// name while it holds the lock, so a start that got the lock of a removed object tries again.
bool StillNamed(int fd, const std::string& name) {
    int current = shm_open(name.c_str(), O_RDONLY, 0);
    if (current < 0)
        return false;
    struct stat a {};
    struct stat b {};
    bool same = fstat(fd, &a) == 0 && fstat(current, &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino;
    close(current);
    return same;
}

// The handle stored by the owner, 0 when none is stored yet or the block cannot be read. Read
// with pread rather than a mapping: the object may still be growing to its size.
WindowHandle ReadStoredHandle(int fd) {
    unsigned char bytes[4] = {};
    if (pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return 0;
    return static_cast<WindowHandle>(bytes[0]) | static_cast<WindowHandle>(bytes[1]) << 8 |
           static_cast<WindowHandle>(bytes[2]) << 16 | static_cast<WindowHandle>(bytes[3]) << 24;
}

// The name of a block without its account: "/instance-<mapping>@<session>#".
std::string BlockStem(const std::string& mappingName, const std::string& session) {
    std::string name = "/instance-";
    AppendEscaped(name, mappingName);
    name += '@';
    AppendEscaped(name, session);
    name += '#';
    return name;
}

// Where the system keeps the shared-memory objects, by their names without the slash.
constexpr char kShmFolder[] = "/dev/shm/";

// True when some process holds a lock on the file: the blocks of other accounts cannot be
// opened, but /proc/locks shows every lock with its file's device and inode.
bool HeldByAnyone(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the device in hex; a
        // process waiting for a lock is listed as "1: -> FLOCK ..." and does not match.
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: FLOCK %*s %*s %*d %x:%x:%lu", &deviceMajor,
                        &deviceMinor, &inode) == 3 &&
            deviceMajor == major(file.st_dev) && deviceMinor == minor(file.st_dev) &&
            inode == file.st_ino)
            return true;
    }
    return false;
}

// True when an instance of another account runs: its block (same mapping and session, another
// account) is still locked. A block whose owner has gone stays behind, since only its account
// may remove it, and counts for nothing.
bool AnotherAccountRuns(const std::string& mappingName, const std::string& session,
                        const std::string& ownName) {
    const std::string stem = BlockStem(mappingName, session).substr(1);
    const std::string own = ownName.substr(1);
    DIR* folder = opendir(kShmFolder);
    if (folder == nullptr)
        return false;
    bool runs = false;
    while (dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (runs || !name.starts_with(stem) || name == own)
            continue;
        runs = HeldByAnyone(kShmFolder + std::string(name));
    }
    closedir(folder);
    return runs;
}

// Sends the message to the window stored by the running instance of this account.
void HandOff(int fd, int32_t message, const HandoffSender& send) {
    WindowHandle window = ReadStoredHandle(fd);
    if (window != 0 && send)
        send(window, static_cast<uint32_t>(message));
}

}  // namespace

std::string InstanceBlockName(const std::string& mappingName, const std::string& session,
                              uid_t account) {
    return BlockStem(mappingName, session) + std::to_string(account);
}

std::string DisplaySession() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        return {};
    std::string session = display;
    size_t colon = session.rfind(':');
    size_t dot = session.find('.', colon == std::string::npos ? 0 : colon);
    if (colon != std::string::npos && dot != std::string::npos)
        session.erase(dot);
    return session;
}

bool InstanceBlock::Create(const std::string& mappingName, const std::string& session,
                           int32_t message, const HandoffSender& send) {
    Close();
    refusal_.clear();
    std::string name = InstanceBlockName(mappingName, session, geteuid());
    if (name.size() > NAME_MAX) {
        refusal_ = "the single-instance block's name is too long";
        return false;
    }
    // A few rounds cover an owner that removes the name between our open and our lock.
    for (int round = 0; round < 8; ++round) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            refusal_ =
                std::string("the single-instance block cannot be created: ") + std::strerror(errno);
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                HandOff(fd, message, send);
            else
                refusal_ = std::string("the single-instance block cannot be locked: ") +
                           std::strerror(errno);
            close(fd);
            return false;
        }
        if (!StillNamed(fd, name)) {
            close(fd);
            continue;
        }
        // New or left by a crashed owner: either way it starts as 128 zero bytes.
        void* view = ftruncate(fd, kSize) == 0
                         ? mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                         : MAP_FAILED;
        if (view == MAP_FAILED) {
            refusal_ =
                std::string("the single-instance block cannot be set up: ") + std::strerror(errno);
            shm_unlink(name.c_str());
            close(fd);
            return false;
        }
        std::memset(view, 0, kSize);
        fd_ = fd;
        view_ = view;
        name_ = std::move(name);
        // Checked while holding our own block, so that two accounts starting at once never
        // both run.
        if (AnotherAccountRuns(mappingName, session, name_)) {
            Close();
            refusal_ = "an instance of another account runs on this display";
            return false;
        }
        return true;
    }
    refusal_ = "the single-instance block keeps changing hands";
    return false;
}

void InstanceBlock::StoreWindowHandle(WindowHandle handle) {
    if (view_ == nullptr)
        return;
    // Little-endian like the Windows block; one aligned 32-bit store, so a reader never sees
    // half a handle.
    uint32_t le = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&le);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(handle >> (8 * i));
    std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(view_)).store(le);
}

void InstanceBlock::Close() {
    if (view_ != nullptr)
        munmap(view_, kSize);
    view_ = nullptr;
    if (fd_ >= 0) {
        shm_unlink(name_.c_str());  // still under the lock, so no start can be taking it over
        close(fd_);
    }
    fd_ = -1;
    name_.clear();
}

namespace {
InstanceBlock& ProgramBlock() {
    static InstanceBlock block;
    return block;
}
}  // namespace

bool CreateMapFile(const std::string& mappingName, int32_t message, const HandoffSender& send) {
    InstanceBlock& block = ProgramBlock();
    if (block.Create(mappingName, DisplaySession(), message, send))
        return true;
    // A handoff ends the start silently; a start refused for another reason says why.
    if (!block.Refusal().empty())
        std::fprintf(stderr, "%s: not started: %s\n", ProgramFileName().c_str(),
                     block.Refusal().c_str());
    return false;
}

void StoreMainWindowHandle(WindowHandle handle) {
    ProgramBlock().StoreWindowHandle(handle);
}

void CloseMapFile() {
    ProgramBlock().Close();
}

}  // namespace plat
