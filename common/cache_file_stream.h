#pragma once
// One open log file with its writer thread: callers append to a memory buffer, the thread
// writes the buffer out and forces it to the disk once per flush interval. Two buffers take
// turns, so appends go on while the filled one is being written.
//
// Memory is bounded: a buffer past an eighth of its limit has the writer write it out at once
// (forced to the disk with the next interval's flush), and an entry that would take a buffer
// past its limit is dropped, never waited for. Dropped entries are counted; the count goes into
// the file as an entry of its own, in front of the next entry there is room for or at the end of
// the buffer being written out. A buffer that grew past a quarter of its limit gives its memory
// back once written.
//
// Threads: Write/AppendStr/Flush from any thread; the writer thread only writes out.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/memory_stream.h"
#include "platform/clock.h"

namespace common {

class CacheFileStream {
  public:
    // Opens the file at its end, or creates it, and starts the writer thread. A file created
    // here gets a UTF-8 byte-order mark in front of its first bytes that reach the disk. The
    // file is locked against other writers while this object lives. Throws LogFileError (path
    // and reason) when the file cannot be created or opened.
    // bufferLimit bounds the bytes of each of the two buffers; as memory grows in doublings, a
    // file takes at most four times that (16 MB by default, and a logger holds four files).
    static constexpr size_t kDefaultBufferLimit = size_t{4} << 20;
    CacheFileStream(const std::string& fileName, plat::Clock& clock,
                    size_t bufferLimit = kDefaultBufferLimit);
    // Flushes, stops and joins the writer thread (which flushes once more), closes the file.
    ~CacheFileStream();
    CacheFileStream(const CacheFileStream&) = delete;
    CacheFileStream& operator=(const CacheFileStream&) = delete;

    // The local date and time at which the file was opened.
    const plat::LocalDateTime& FileTime() const { return fileTime_; }
    uint32_t FlushInterval() const { return flushInterval_; }

    // Appends count bytes, whole, as one entry to the current buffer; returns count, or 0 when
    // the entry is dropped for want of room.
    int32_t Write(const void* buffer, int32_t count);
    // Bytes (ANSI or UTF-8) are appended as they are; UTF-16 text is appended as UTF-8.
    void AppendStr(std::string_view bytes);
    void AppendStr(std::u16string_view text);

    // Writes out what the buffers hold and forces it to the disk. A write that fails (a full
    // disk) loses those bytes whole: the file is cut back to where the write began, so no torn
    // entry and no mark in the middle stays; the first failure after a working write is
    // reported on standard error, and the writer goes on.
    void Flush() { WriteBuffer(true); }

  private:
    // Closes the descriptor even when the constructor fails after opening it.
    struct FileHandle {
        int fd = -1;
        ~FileHandle();
    };

    void Execute(uint32_t lastFlush) noexcept;
    // Takes the current buffer and writes it out; force: also forces the file to the disk.
    void WriteBuffer(bool force);
    // Appends the bytes, after the byte-order mark while it is due and the file is empty;
    // 0, or the system's error number after cutting the file back.
    int WriteOut(const uint8_t* data, size_t count, bool force);
    // Appends the entry that tells how many entries were dropped, and counts anew.
    void AppendDropCount();

    plat::Clock& clock_;
    const std::string fileName_;
    FileHandle file_;
    plat::LocalDateTime fileTime_;
    const size_t bufferLimit_;
    std::mutex locker_;  // the two buffers, the choice of the current one and the two below
    MemoryStream cacheBufferA_;
    MemoryStream cacheBufferB_;
    MemoryStream* cacheBuffer_ = &cacheBufferA_;
    uint64_t dropped_ = 0;     // entries dropped since the last one that fitted
    bool writeAsked_ = false;  // the current buffer is past its eighth; the writer knows
    std::mutex flushLocker_;   // one write-out at a time; guards the three flags below
    bool markDue_ = false;     // created here, and no write has reached the disk yet
    bool unforced_ = false;    // written since the file was last forced to the disk
    bool writeFailing_ = false;
    const uint32_t flushInterval_ = 1000;
    std::mutex stopLocker_;  // guards the two flags below
    std::condition_variable stopSignal_;
    bool terminated_ = false;
    bool writeDue_ = false;  // a buffer is past its eighth: write it out before the interval
    std::thread thread_;     // last: started once everything above exists
};

// Tells standard error in one line that a log file failed and its entries are lost; aText
// names the file and the system's reason.
void ReportLogFileFailure(const std::string& aText) noexcept;

}  // namespace common
