#pragma once
// A fixed set of threads running a smaller set of event loops: each loop is run by one thread
// at a time, so that what lives on a loop needs no strand and no hand-off between threads. The
// threads beyond the loops are spares: a loop whose thread is held up in a call that may block
// (see EnterBlocking below) for longer than kHeldUpAfter, while other work lives on it, is
// taken over by a spare thread, so that this work goes on. Only when every spare is itself
// held up does a loop wait for its thread to come back. Beside them, a listener loop with a thread
// of its own takes work that never blocks (accepting connections), so that it goes on while every
// other thread is held up.
//
// Threads: constructed, started, stopped and destroyed by one owner thread; Next() from any
// thread; EnterBlocking and LeaveBlocking from work running on a loop.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class EventLoops {
  public:
    static constexpr auto kHeldUpAfter = std::chrono::milliseconds(5);

    // The loops of `threads` threads: one for a single thread, else half of them, rounded up.
    static int LoopCount(int threads);

    explicit EventLoops(int threads);
    // Stops every loop and joins the threads. Work still queued on a loop is destroyed
    // unrun, the listener's before the others' (it may hold what belongs to them).
    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    // Starts the threads; the loops are set up with their first work by then.
    void Start();
    // Stops the loops; a thread held up in a call finishes it first. Every thread has ended on
    // return.
    void Stop();

    struct Loop;
    // What lives on a loop for a while (a connection) counts as long as its Residence exists.
    class Residence {
      public:
        explicit Residence(Loop& loop);
        ~Residence();
        Residence(const Residence&) = delete;
        Residence& operator=(const Residence&) = delete;
        boost::asio::io_context& Context() const;

      private:
        Loop& loop_;
    };

    boost::asio::io_context& Listener() { return listener_; }
    // The loop for a new resident: in turn, passing over loops whose thread is held up.
    Loop& Next();

    // Around a call that may block, on a pool thread, from within its loop's work:
    //   const auto mark = EventLoops::EnterBlocking();  call();  EventLoops::LeaveBlocking(mark)
    // LeaveBlocking tells whether the thread still runs its loop. When it does not, the loop was
    // taken over meanwhile: the thread must not touch that loop's objects any more and hands
    // what follows to the loop (post). Outside the pool's threads both do nothing (true).
    struct BlockingMark {
        void* loop;
        uint32_t runner;
    };
    static BlockingMark EnterBlocking();
    static bool LeaveBlocking(BlockingMark mark);

    struct Loop {
        Loop(int concurrency, size_t place) : index(place), context(concurrency) {}
        const size_t index;  // among the loops, from 0
        // Outlives the context, whose end may end residents.
        std::atomic<int> residents{0};
        boost::asio::io_context context;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
            context.get_executor()};
        // The index of the thread running the loop, shifted left by one; the low bit is set
        // while that thread is held up in a call.
        std::atomic<uint32_t> runner{0};
        std::atomic<int64_t> heldUpSince{0};  // steady clock ticks; valid while the bit is set
    };

  private:
    void Listen();
    void Work(uint32_t self);
    void Run(Loop& loop, uint32_t runner);
    Loop* TakeOver(uint32_t runner);
    Loop* TakeHeldUp(uint32_t runner);

    const int threadCount_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<unsigned> next_{0};
    std::atomic<bool> stopping_{false};
    // Spare threads: one of them watches for held-up loops, the others wait for its turn.
    std::mutex lock_;
    std::condition_variable watchPause_;
    std::condition_variable watcherWanted_;
    bool watching_ = false;
    // Declared after the loops, destroyed before them.
    boost::asio::io_context listener_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> listenerWork_{
        listener_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace plat
