#pragma once
// One open log file with its writer thread: callers append to a memory buffer, the thread
// writes the buffer out once per flush interval. Two buffers take turns, so appends go on
// while the filled one is being written.
//
// Threads: Write/AppendStr/Flush from any thread; the writer thread only flushes.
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
    CacheFileStream(const std::string& fileName, plat::Clock& clock);
    // Flushes, stops and joins the writer thread (which flushes once more), closes the file.
    ~CacheFileStream();
    CacheFileStream(const CacheFileStream&) = delete;
    CacheFileStream& operator=(const CacheFileStream&) = delete;

    // The local date and time at which the file was opened.
    const plat::LocalDateTime& FileTime() const { return fileTime_; }
    uint32_t FlushInterval() const { return flushInterval_; }

    // Appends count bytes to the current buffer; returns the number appended.
    int32_t Write(const void* buffer, int32_t count);
    // Bytes (ANSI or UTF-8) are appended as they are; UTF-16 text is appended as UTF-8.
    void AppendStr(std::string_view bytes);
    void AppendStr(std::u16string_view text);

    // Writes out what the buffers hold and forces it to the disk. A write that fails (a full
    // disk) loses those bytes whole: the file is cut back to where the flush began, so no torn
    // entry and no mark in the middle stays; the first failure after a working write is
    // reported on standard error, and the writer goes on.
    void Flush();

  private:
    // Closes the descriptor even when the constructor fails after opening it.
    struct FileHandle {
        int fd = -1;
        ~FileHandle();
    };

    void Execute(uint32_t lastFlush) noexcept;
    // Appends the bytes, after the byte-order mark while it is due and the file is empty;
    // 0, or the system's error number after cutting the file back.
    int WriteOut(const uint8_t* data, size_t count);

    plat::Clock& clock_;
    const std::string fileName_;
    FileHandle file_;
    plat::LocalDateTime fileTime_;
    std::mutex locker_;  // the two buffers and the choice of the current one
    MemoryStream cacheBufferA_;
    MemoryStream cacheBufferB_;
    MemoryStream* cacheBuffer_ = &cacheBufferA_;
    std::mutex flushLocker_;  // one flush at a time; guards the two flags below
    bool markDue_ = false;    // created here, and no write has reached the disk yet
    bool writeFailing_ = false;
    const uint32_t flushInterval_ = 1000;
    std::mutex stopLocker_;
    std::condition_variable stopSignal_;
    bool terminated_ = false;
    std::thread thread_;  // last: started once everything above exists
};

// Tells standard error in one line that a log file failed and its entries are lost; aText
// names the file and the system's reason.
void ReportLogFileFailure(const std::string& aText) noexcept;

}  // namespace common
