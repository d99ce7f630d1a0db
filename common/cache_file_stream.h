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
    // Opens the file at its end, or creates it with a UTF-8 byte-order mark, and starts the
    // writer thread. The file is locked against other writers while this object lives.
    // Throws LogFileError (path and reason) when the file cannot be created or opened.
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

    // Writes out what the buffers hold and forces it to the disk. Write failures are not
    // reported: those bytes are lost and the writer goes on.
    void Flush();

  private:
    // Closes the descriptor even when the constructor fails after opening it.
    struct FileHandle {
        int fd = -1;
        ~FileHandle();
    };

    void Execute(uint32_t lastFlush) noexcept;

    plat::Clock& clock_;
    FileHandle file_;
    plat::LocalDateTime fileTime_;
    std::mutex locker_;  // the two buffers and the choice of the current one
    MemoryStream cacheBufferA_;
    MemoryStream cacheBufferB_;
    MemoryStream* cacheBuffer_ = &cacheBufferA_;
    std::mutex flushLocker_;  // one flush at a time
    const uint32_t flushInterval_ = 1000;
    std::mutex stopLocker_;
    std::condition_variable stopSignal_;
    bool terminated_ = false;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace common
