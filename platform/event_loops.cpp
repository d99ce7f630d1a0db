#include "platform/event_loops.h"

#include <algorithm>

namespace plat {
namespace {

namespace net = boost::asio;

constexpr uint32_t kHeldUp = 1;

// The loop that the calling pool thread runs now, and the thread's index shifted left by one.
thread_local void* tLoop = nullptr;
thread_local uint32_t tRunner = 0;

int64_t Ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

int EventLoops::LoopCount(int threads) {
    return threads <= 1 ? 1 : (threads + 1) / 2;
}

EventLoops::EventLoops(int threads) : threadCount_(std::max(threads, 1)) {
    const int loops = LoopCount(threadCount_);
    // A loop that a spare thread can take over is run by two threads for a moment: the one
    // leaving its call and the new one.
    const int concurrency = loops < threadCount_ ? 2 : 1;
    for (int i = 0; i < loops; ++i) {
        loops_.push_back(std::make_unique<Loop>(concurrency, static_cast<size_t>(i)));
        loops_.back()->runner = static_cast<uint32_t>(i) << 1;
    }
}

EventLoops::~EventLoops() {
    Stop();
}

void EventLoops::Start() {
    try {
        threads_.emplace_back([this] { Listen(); });
        for (int i = 0; i < threadCount_; ++i)
            threads_.emplace_back([this, i] { Work(static_cast<uint32_t>(i)); });
    } catch (...) {
        Stop();
        throw;
    }
}

void EventLoops::Stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    watchPause_.notify_all();
    watcherWanted_.notify_all();
    listener_.stop();
    for (std::unique_ptr<Loop>& loop : loops_)
        loop->context.stop();
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

EventLoops::Residence::Residence(Loop& loop) : loop_(loop) {
    ++loop_.residents;
}

EventLoops::Residence::~Residence() {
    --loop_.residents;
}

net::io_context& EventLoops::Residence::Context() const {
    return loop_.context;
}

EventLoops::Loop& EventLoops::Next() {
    const size_t count = loops_.size();
    const size_t first = next_.fetch_add(1, std::memory_order_relaxed) % count;
    for (size_t i = 0; i < count; ++i) {
        Loop& loop = *loops_[(first + i) % count];
        if ((loop.runner.load(std::memory_order_relaxed) & kHeldUp) == 0)
            return loop;
    }
    return *loops_[first];
}

EventLoops::BlockingMark EventLoops::EnterBlocking() {
    if (tLoop == nullptr)
        return {nullptr, 0};
    Loop& loop = *static_cast<Loop*>(tLoop);
    loop.heldUpSince.store(Ticks(), std::memory_order_relaxed);
    loop.runner.store(tRunner | kHeldUp, std::memory_order_release);
    return {tLoop, tRunner};
}

bool EventLoops::LeaveBlocking(BlockingMark mark) {
    if (mark.loop == nullptr)
        return true;
    uint32_t expected = mark.runner | kHeldUp;
    return static_cast<Loop*>(mark.loop)->runner.compare_exchange_strong(expected, mark.runner,
                                                                         std::memory_order_acq_rel);
}

void EventLoops::Listen() {
    while (!stopping_) {
        try {
            listener_.run();
        } catch (...) {
        }
    }
}

// A thread runs the loop it was given, or later one it took over, for as long as it is that
// loop's runner; a thread without a loop waits to take one over.
void EventLoops::Work(uint32_t self) {
    Loop* loop = self < loops_.size() ? loops_[self].get() : nullptr;
    while (!stopping_) {
        if (loop != nullptr)
            Run(*loop, self << 1);
        loop = TakeOver(self << 1);
    }
}

// Every handler catches its own failures; should one still escape, the thread goes on.
void EventLoops::Run(Loop& loop, uint32_t runner) {
    tLoop = &loop;
    tRunner = runner;
    while (!stopping_ && loop.runner.load(std::memory_order_acquire) == runner) {
        try {
            loop.context.run_one();
        } catch (...) {
        }
    }
    tLoop = nullptr;
}

// One spare at a time watches the loops; it looks every kHeldUpAfter, a glance at each loop's
// word, also while no thread is held up. A held-up loop where nothing else lives is left alone:
// taking it over would keep a spare idle there while another loop may need it.
EventLoops::Loop* EventLoops::TakeOver(uint32_t runner) {
    std::unique_lock lock(lock_);
    watcherWanted_.wait(lock, [this] { return stopping_ || !watching_; });
    if (stopping_)
        return nullptr;
    watching_ = true;
    Loop* taken = nullptr;
    while (!stopping_ && (taken = TakeHeldUp(runner)) == nullptr)
        watchPause_.wait_for(lock, kHeldUpAfter);
    watching_ = false;
    watcherWanted_.notify_one();
    return taken;
}

EventLoops::Loop* EventLoops::TakeHeldUp(uint32_t runner) {
    const int64_t before =
        Ticks() -
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kHeldUpAfter).count();
    for (std::unique_ptr<Loop>& loop : loops_) {
        uint32_t seen = loop->runner.load(std::memory_order_acquire);
        if ((seen & kHeldUp) != 0 && loop->heldUpSince.load(std::memory_order_relaxed) <= before &&
            loop->residents.load(std::memory_order_relaxed) > 1 &&
            loop->runner.compare_exchange_strong(seen, runner, std::memory_order_acq_rel))
            return loop.get();
    }
    return nullptr;
}

}  // namespace plat
