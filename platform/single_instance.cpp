#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

void HandOff(int fd, const std::string& name, int32_t message, const HandoffSender& send) {
    int reader = fd >= 0 ? fd : shm_open(name.c_str(), O_RDONLY, 0);
    if (reader < 0)
        return;
    WindowHandle window = ReadStoredHandle(reader);
    if (reader != fd)
        close(reader);
    if (window != 0 && send)
        send(window, static_cast<uint32_t>(message));
}

}  // namespace

std::string InstanceBlockName(const std::string& mappingName, const std::string& session) {
    std::string name = "/instance-";
    AppendEscaped(name, mappingName);
    name += '@';
    AppendEscaped(name, session);
    return name;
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
    std::string name = InstanceBlockName(mappingName, session);
    if (name.size() > NAME_MAX)
        return false;
    // A few rounds cover an owner that removes the name between our open and our lock.
    for (int round = 0; round < 8; ++round) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            HandOff(-1, name, message, send);  // another account's block: the read fails too
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                HandOff(fd, name, message, send);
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
            shm_unlink(name.c_str());
            close(fd);
            return false;
        }
        std::memset(view, 0, kSize);
        fd_ = fd;
        view_ = view;
        name_ = std::move(name);
        return true;
    }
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
    return ProgramBlock().Create(mappingName, DisplaySession(), message, send);
}

void StoreMainWindowHandle(WindowHandle handle) {
    ProgramBlock().StoreWindowHandle(handle);
}

void CloseMapFile() {
    ProgramBlock().Close();
}

}  // namespace plat
