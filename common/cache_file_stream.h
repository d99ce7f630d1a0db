#pragma once
// One open log file with its writer thread: callers append entries to a bounded ring of memory,
// the thread writes the ring out and forces the file to the disk once per flush interval.
//
// The ring takes entries without a lock, so that many threads logging at once do not queue on
// each other: a caller reserves room for its record with one compare-and-swap on the
// reservation count, copies its entry in and marks the record ready. The writer takes the ready
// records from the front in order and stops at the first one not yet ready. No caller waits for
// another caller, for the writer thread or for the disk, and the file gets the entries in the
// order in which they reserved their room, that is in time order across threads.
//
// Memory is bounded hard: the ring is one mapping of bufferLimit bytes, its pages resident only
// once written, and the writer stages records into a block of its own of 256 KB (a larger
// entry is written straight from the ring). While entries come slowly, each page written out
// goes back to the system at once. In a burst the pages stay for the next records (faulting
// them in anew took most of the writer's time) and the writer maps them ahead of the callers;
// at the first flush interval that finds the ring idle again they go back, so nothing stays
// after a burst. A ring filled past an eighth has the writer write it out at once (forced to the
// disk with the next interval's flush). An entry that does not fit is dropped, never waited for.
// Dropped entries are counted; the count goes into the file as an entry of its own, in front of
// the next entry there is room for, or after the writer's next write-out.
//
// Threads: Write/AppendStr/Append/Flush from any thread; the writer thread only writes out.
// Close while other threads still append is allowed (their entries then find the file closed);
// the destructor only once no call is in progress.
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"

namespace common {

class CacheFileStream {
  public:
    // Opens the file at its end, or creates it, and starts the writer thread. A file created
    // here gets a UTF-8 byte-order mark in front of its first bytes that reach the disk. The
    // file is locked against other writers while it is open. Throws LogFileError (path and
    // reason) when the file cannot be created or opened.
    // bufferLimit is the ring's size: with the writer's staging block a file takes at most
    // 8.25 MB by default, and a logger with its four files at most 33 MB.
    static constexpr size_t kDefaultBufferLimit = size_t{8} << 20;
    CacheFileStream(const std::string& fileName, plat::Clock& clock,
                    size_t bufferLimit = kDefaultBufferLimit);
    // Closes (see Close); no call may be in progress.
    ~CacheFileStream();
    CacheFileStream(const CacheFileStream&) = delete;
    CacheFileStream& operator=(const CacheFileStream&) = delete;

    // The local date and time at which the file was opened.
    const plat::LocalDateTime& FileTime() const { return fileTime_; }
    uint32_t FlushInterval() const { return flushInterval_; }

    enum class Appended { kWritten, kDropped, kClosed };
    // Appends the bytes, whole, as one entry: written to the ring, dropped and counted for want
    // of room, or refused because the file is closed.
    Appended Append(std::string_view entry) noexcept;
    // The same; returns count, or 0 when the entry is not taken.
    int32_t Write(const void* buffer, int32_t count);
    // Bytes (ANSI or UTF-8) are appended as they are; UTF-16 text is appended as UTF-8.
    void AppendStr(std::string_view bytes);
    void AppendStr(std::u16string_view text);

    // Writes out the records that are ready and forces them to the disk. A write that fails (a
    // full disk) loses those bytes whole: the file is cut back to where the write began, so no
    // torn entry and no mark in the middle stays; the first failure after a working write is
    // reported on standard error, and the writer goes on.
    void Flush() { WriteBuffer(true, false); }

    // Takes no entry any more, writes out every one taken (waiting for those being copied in),
    // forces the file to the disk, stops the writer thread, closes the file and gives the ring
    // back. Later calls do nothing. The object stays valid: FileTime still answers, appends
    // find the file closed.
    void Close();

  private:
    // Closes the descriptor even when the constructor fails after opening it.
    struct FileHandle {
        int fd = -1;
        ~FileHandle();
    };
    // The ring's mapping; unmapped when released.
    struct RingMemory {
        uint8_t* data = nullptr;
        size_t mapped = 0;
        void Release();
        ~RingMemory() { Release(); }
    };

    void Execute(uint32_t lastFlush) noexcept;
    // Sleeps until a caller asks for a write-out, Close asks to stop, or the tick passes.
    void WaitForWork();
    // Room for a record of size bytes at the returned position; kWritten when reserved.
    Appended Reserve(size_t size, uint64_t& position) noexcept;
    // Copies bytes into the ring from its offset on, wrapping at the end.
    void CopyIn(size_t offset, const void* bytes, size_t count) noexcept;
    // Asks the writer for a write-out when the ring holds an eighth of its size.
    void AskWriterPast(uint64_t end) noexcept;
    // Writes out the ready records; force: also forces the file to the disk; all: also those
    // still being copied in (once the ring is closed).
    void WriteBuffer(bool force, bool all);
    // Stages the ready records from position from on; the position after the last one taken.
    // A record too big for the staging block is taken alone into big (in up to two parts).
    uint64_t TakeRecords(uint64_t from, uint64_t end, bool all, std::span<const uint8_t> (&big)[2]);
    // Clears the ring from from to to for the next records and gives the room back to the
    // callers; returnPages: its whole pages go back to the system as well.
    void GiveBack(uint64_t from, uint64_t to, bool returnPages);
    // After a burst, at the first interval that finds the ring idle: reserves seven eighths of
    // the ring as the writer's own and gives their pages back to the system; true when done.
    // Two rounds cover the whole ring; callers meanwhile have the last eighth.
    bool ReturnIdlePages();
    // In a burst: has the system map the ring's pages a quarter of the ring ahead of the
    // reservations, so that callers do not take page faults (and the preemptions that come
    // with them) between reserving a record and marking it ready, which would hold the writer.
    void PopulateAhead();
    // Appends the bytes, after the byte-order mark while it is due and the file is empty;
    // 0, or the system's error number after cutting the file back.
    int WriteOut(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
    void ReportWrite(int error);
    // The entry that tells how many entries were dropped.
    std::string DropCountEntry(uint64_t dropped);

    plat::Clock& clock_;
    const std::string fileName_;
    FileHandle file_;
    plat::LocalDateTime fileTime_;
    const size_t capacity_;  // the ring's bytes, a multiple of a record's alignment
    RingMemory ring_;
    // Positions count bytes since the file was opened; the ring offset is position % capacity_.
    // Reserved up to here (and kClosed once closed), by callers and by ReturnIdlePages.
    alignas(64) std::atomic<uint64_t> reserved_{0};
    // Written out and cleared up to here: the room before it is free; moved by the writer.
    alignas(64) std::atomic<uint64_t> written_{0};
    alignas(64) std::atomic<uint64_t> dropped_{0};  // since the last count written
    std::atomic<bool> countClaimed_{false};         // a caller reserves room for the count
    std::atomic<bool> writeAsked_{false};           // the ring is past its eighth; the writer knows
    std::mutex flushLocker_;  // one write-out at a time; guards the members below to closed_
    std::string staging_;
    // PopulateAhead's run: every page from mappedFrom_ to populated_ is mapped (the callers
    // wrote those behind the reservations); mapping_ is false once pages went back.
    bool mapping_ = false;
    uint64_t mappedFrom_ = 0;
    uint64_t populated_ = 0;
    unsigned idleReturnsDue_ = 0;  // rounds of ReturnIdlePages still due after a burst
    bool markDue_ = false;         // created here, and no write has reached the disk yet
    bool unforced_ = false;        // written since the file was last forced to the disk
    bool writeFailing_ = false;
    bool closed_ = false;
    const uint32_t flushInterval_ = 1000;
    sem_t wake_;  // posted by a caller that asks for a write-out and by Close
    std::atomic<bool> terminated_{false};
    std::thread thread_;  // last: started once everything above exists
};

// Tells standard error in one line that a log file failed and its entries are lost; aText
// names the file and the system's reason.
void ReportLogFileFailure(const std::string& aText) noexcept;

}  // namespace common
