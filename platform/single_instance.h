#pragma once
// Single-instance handoff: one running copy of a program per desktop session.
//
// The first start owns a 128-byte shared block (POSIX shared memory named after the mapping
// name and the X display, mode 0600) and keeps an exclusive lock on it; bytes 0-3 hold its main
// window handle, 32-bit little-endian, 0 until stored. A later start finds the lock taken, reads
// the handle and hands the message to that window through the given sender, then ends. The lock
// dies with its process, so a block left by a crashed instance is taken over by the next start.
// No GUI here: the sender (an X11 client message, platform/gui/handoff.h) is passed in.
//
// Called on the program's main thread only: once before any window exists, and at the end.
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
    // Close(). False: another instance owns the block (it was sent `message` when its handle
    // was stored, nothing when the handle is still 0), or the block could not be set up (for
    // instance it belongs to another account).
    bool Create(const std::string& mappingName, const std::string& session, int32_t message,
                const HandoffSender& send);
    // Writes the main window's handle into bytes 0-3. First instance only.
    void StoreWindowHandle(WindowHandle handle);
    // Releases the view, removes the block's name and drops the lock. Safe to call twice.
    void Close();

  private:
    int fd_ = -1;
    void* view_ = nullptr;
    std::string name_;
};

// The shared-memory object's name ("/instance-<mapping>@<session>", bytes outside
// [A-Za-z0-9._-] written as %XX so that different inputs never meet).
std::string InstanceBlockName(const std::string& mappingName, const std::string& session);

// The session key of this process: $DISPLAY without its screen number (":0.0" and ":0" are
// one session); empty without a display.
std::string DisplaySession();

// The program-wide block (one per process), for the programs' entries.
// CreateMapFile: as InstanceBlock::Create in this process's display session.
bool CreateMapFile(const std::string& mappingName, int32_t message, const HandoffSender& send);
// Stores the main window's handle in the block created by CreateMapFile.
void StoreMainWindowHandle(WindowHandle handle);
// Called once after the message loop has ended: a new start becomes the first instance.
void CloseMapFile();

}  // namespace plat
