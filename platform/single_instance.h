#pragma once
// Single-instance handoff: one running copy of a program per desktop session.
//
// The first start owns a 128-byte shared block (POSIX shared memory named after the mapping
// name, the X display and its account, mode 0600) and keeps an exclusive lock on it; bytes 0-3
// hold its main window handle, 32-bit little-endian, 0 until stored. A later start finds the
// lock taken, reads the handle and hands the message to that window through the given sender,
// then ends. The lock dies with its process, so a block left by a crashed instance is taken
// over by the next start.
//
// One instance per display across accounts: a start refuses to run while the block of another
// account is locked (that instance is alive; its block cannot be opened, so nothing is sent).
// A block whose owner has gone never stops a start, whoever owned it: each account has a block
// of its own, since another account's left-over block cannot be removed.
// No GUI here: the sender (an X11 client message, platform/gui/handoff.h) is passed in.
//
// Called on the program's main thread only: once before any window exists, and at the end.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/window_messages.h"

namespace plat {

// Delivers `message` (parameters 0) to a window of the running instance; returns when done.
using HandoffSender = std::function<void(WindowHandle window, uint32_t message)>;

// The block of one program (mapping name) in one desktop session (X display).
class InstanceBlock {
  public:
    static constexpr size_t kSize = 128;

    InstanceBlock() = default;
    ~InstanceBlock() { Close(); }
    InstanceBlock(const InstanceBlock&) = delete;
    InstanceBlock& operator=(const InstanceBlock&) = delete;

    // True: this is the first instance; the block is zero-filled and kept writable until
    // Close(). False: another instance of this account owns the block (it was sent `message`
    // when its handle was stored, nothing when the handle is still 0), an instance of another
    // account runs, or the block could not be set up; Refusal() tells the last two.
    bool Create(const std::string& mappingName, const std::string& session, int32_t message,
                const HandoffSender& send);
    // Why the last Create() returned false without handing off; empty otherwise.
    const std::string& Refusal() const { return refusal_; }
    // Writes the main window's handle into bytes 0-3. First instance only.
    void StoreWindowHandle(WindowHandle handle);
    // Releases the view, removes the block's name and drops the lock. Safe to call twice.
    void Close();

  private:
    int fd_ = -1;
    void* view_ = nullptr;
    std::string name_;
    std::string refusal_;
};

// The shared-memory object's name ("/instance-<mapping>@<session>#<account's user id>", bytes
// of the mapping and the session outside [A-Za-z0-9._-] written as %XX so that different
// inputs never meet).
std::string InstanceBlockName(const std::string& mappingName, const std::string& session,
                              uid_t account);

// The session key of this process: $DISPLAY without its screen number (":0.0" and ":0" are
// one session); empty without a display.
std::string DisplaySession();

// The program-wide block (one per process), for the programs' entries.
// CreateMapFile: as InstanceBlock::Create in this process's display session; a refusal is
// written to the standard error, a handoff ends the start silently.
bool CreateMapFile(const std::string& mappingName, int32_t message, const HandoffSender& send);
// Stores the main window's handle in the block created by CreateMapFile.
void StoreMainWindowHandle(WindowHandle handle);
// Called once after the message loop has ended: a new start becomes the first instance.
void CloseMapFile();

}  // namespace plat
