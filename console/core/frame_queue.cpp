/*
 * A bounded queue guarded by one mutex. Pushes wait on room_ until a pop frees a slot. Clear
 * raises a count of clears, so pushes still waiting drop their frames.
 */
#include "console/core/frame_queue.h"

namespace console {

bool FrameQueue::Push(Frame frame) {
    std::unique_lock lock(mutex_);
    const uint64_t clears = clears_;
    // Taking the count at entry lets a waiting push notice a Clear even if there is room by the
    // time it wakes. For example, a count of 3 at entry and 4 on waking means the frame is
    // dropped.
    room_.wait(lock, [&] { return frames_.size() < depth_ || clears_ != clears; });
    if (clears_ != clears)
        return false;
    frames_.push_back(std::move(frame));
    return true;
}

bool FrameQueue::TryPush(Frame frame) {
    std::lock_guard lock(mutex_);
    if (frames_.size() >= depth_)
        return false;
    frames_.push_back(std::move(frame));
    return true;
}

std::optional<FrameQueue::Frame> FrameQueue::TryPop() {
    std::optional<Frame> frame;
    {
        std::lock_guard lock(mutex_);
        if (frames_.empty())
            return frame;
        frame = std::move(frames_.front());
        frames_.pop_front();
    }
    // One freed slot wakes one waiting push, after the lock is released.
    room_.notify_one();
    return frame;
}

void FrameQueue::Clear() {
    {
        std::lock_guard lock(mutex_);
        frames_.clear();
        ++clears_;
    }
    room_.notify_all();
}

size_t FrameQueue::Size() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

}  // namespace console
