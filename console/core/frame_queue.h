#pragma once
// The link's send queue: a bounded first-in-first-out queue of finished frames, filled from
// any thread and emptied by the link thread alone.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace console {

class FrameQueue {
  public:
    using Frame = std::vector<uint8_t>;

    explicit FrameQueue(size_t depth) : depth_(depth) {}
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Waits while the queue is full. False when the queue is emptied during the wait: the
    // frame belonged to a connection that has ended and is dropped with the others.
    bool Push(Frame frame);
    // False at once when the queue is full.
    bool TryPush(Frame frame);
    std::optional<Frame> TryPop();
    // Drops every queued frame and the frames of pushes waiting for room.
    void Clear();
    size_t Size() const;

  private:
    const size_t depth_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Frame> frames_;
    uint64_t clears_ = 0;
};

}  // namespace console
