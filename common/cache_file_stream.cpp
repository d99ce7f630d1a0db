#include "common/cache_file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "common/local_format.h"
#include "common/logger.h"
#include "platform/ansi_codec.h"

namespace common {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr auto kSleep = std::chrono::milliseconds(100);
// More than the entry that counts dropped entries ever takes: while a buffer lacks this much
// room beyond the next entry, the count waits and the entry is dropped as well.
constexpr size_t kDropCountRoom = 128;

[[noreturn]] void RaiseFileError(bool creating, const std::string& fileName,
                                 const std::string& reason) {
    throw LogFileError(std::string(creating ? "Cannot create file \"" : "Cannot open file \"") +
                       fileName + "\". " + reason);
}

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// 0, or the system's error number of the write that failed.
int WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

CacheFileStream::FileHandle::~FileHandle() {
    if (fd >= 0)
        ::close(fd);
}

CacheFileStream::CacheFileStream(const std::string& fileName, plat::Clock& clock,
                                 size_t bufferLimit)
    : clock_(clock), fileName_(fileName), bufferLimit_(bufferLimit) {
    // O_APPEND: every write lands at the end of the file, also of one that existed before.
    constexpr int kOpen = O_RDWR | O_APPEND | O_CLOEXEC;
    bool created = false;
    int fd = ::open(fileName.c_str(), kOpen);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        fd = ::open(fileName.c_str(), kOpen | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)
            fd = ::open(fileName.c_str(), kOpen);  // made by someone else meanwhile
        else
            RaiseFileError(true, fileName, SystemReason(errno));
    }
    if (fd < 0)
        RaiseFileError(false, fileName, SystemReason(errno));
    file_.fd = fd;
    // Other processes may read the file but not write it: our writers take this lock too,
    // and flock locks belong to the open file, so a second open in one process conflicts as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        RaiseFileError(created, fileName,
                       error == EWOULDBLOCK ? "The process cannot access the file because it is "
                                              "being used by another process."
                                            : SystemReason(error));
    }
    fileTime_ = clock_.Now();
    // Kept back until a write reaches the disk: a first flush that fails (a full disk) must
    // not leave the file without its mark.
    markDue_ = created;
    // The first interval counts from here, not from whenever the thread gets going.
    thread_ = std::thread([this, start = clock_.TickCount()] { Execute(start); });
}

CacheFileStream::~CacheFileStream() {
    Flush();
    {
        std::lock_guard lock(stopLocker_);
        terminated_ = true;
    }
    stopSignal_.notify_all();
    thread_.join();
}

int32_t CacheFileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    const auto size = static_cast<size_t>(count);
    bool askWriter = false;
    {
        std::lock_guard lock(locker_);
        if (dropped_ > 0 && cacheBuffer_->Position() + size + kDropCountRoom <= bufferLimit_)
            AppendDropCount();
        if (dropped_ > 0 || cacheBuffer_->Position() + size > bufferLimit_) {
            ++dropped_;
            return 0;
        }
        cacheBuffer_->Write(buffer, size);
        if (!writeAsked_ && cacheBuffer_->Position() >= bufferLimit_ / 8)
            askWriter = writeAsked_ = true;
    }
    if (askWriter) {
        {
            std::lock_guard lock(stopLocker_);
            writeDue_ = true;
        }
        stopSignal_.notify_all();
    }
    return count;
}

void CacheFileStream::AppendDropCount() {
    std::string entry;
    AppendLogTime(entry, clock_.Now());
    entry += ' ' + std::to_string(dropped_) +
             " log entries were dropped: they came faster than the disk took them.\r\n\r\n";
    cacheBuffer_->Write(entry.data(), entry.size());
    dropped_ = 0;
}

void CacheFileStream::AppendStr(std::string_view bytes) {
    // Beyond the 32-bit count no entry fits a buffer anyway: it is dropped and counted.
    constexpr size_t kMaxCount = std::numeric_limits<int32_t>::max();
    if (bytes.size() > kMaxCount) {
        std::lock_guard lock(locker_);
        ++dropped_;
        return;
    }
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CacheFileStream::AppendStr(std::u16string_view text) {
    AppendStr(std::string_view(plat::Utf16ToUtf8(text)));
}

void CacheFileStream::WriteBuffer(bool force) {
    std::lock_guard flushing(flushLocker_);
    MemoryStream* taken = nullptr;
    {
        std::lock_guard lock(locker_);
        if (cacheBuffer_->Position() == 0 && dropped_ == 0 && !markDue_ && !(force && unforced_))
            return;
        // The drops came after everything the buffer holds: their count closes it, a little
        // beyond the limit if need be, so that a count is never lost at the close.
        if (dropped_ > 0)
            AppendDropCount();
        taken = cacheBuffer_;
        cacheBuffer_ = taken == &cacheBufferA_ ? &cacheBufferB_ : &cacheBufferA_;
        cacheBuffer_->Clear();
        writeAsked_ = false;
    }
    // Only this write-out touches the taken buffer now: appends go to the other one.
    const int error = WriteOut(taken->Data(), taken->Position(), force);
    // A buffer that a burst made big gives its memory back; one of the usual size keeps it,
    // so appends in a steady state do not allocate.
    taken->ClearKeepingAtMost(bufferLimit_ / 4);
    if (error == 0) {
        writeFailing_ = false;
    } else if (!writeFailing_) {
        writeFailing_ = true;
        ReportLogFileFailure("Cannot write file \"" + fileName_ + "\". " + SystemReason(error));
    }
}

int CacheFileStream::WriteOut(const uint8_t* data, size_t count, bool force) {
    const off_t start = ::lseek(file_.fd, 0, SEEK_END);
    if (start < 0)
        return errno;
    int error = 0;
    if (markDue_ && start == 0)
        error = WriteAll(file_.fd, reinterpret_cast<const uint8_t*>(kByteOrderMark), 3);
    if (error == 0)
        error = WriteAll(file_.fd, data, count);
    if (error != 0) {
        // Only this writer writes the file (the lock), so its old end is still where it was.
        // Shrinking needs no space; should it fail all the same, the torn bytes stay.
        [[maybe_unused]] const int cutBack = ::ftruncate(file_.fd, start);
        return error;
    }
    markDue_ = false;  // written with these bytes, or never: a mark belongs at the start only
    unforced_ = !force;
    if (force)
        ::fsync(file_.fd);
    return 0;
}

void CacheFileStream::Execute(uint32_t lastFlush) noexcept {
    try {
        std::unique_lock lock(stopLocker_);
        while (!terminated_) {
            const bool intervalPassed =
                TickCountDiff(lastFlush, clock_.TickCount()) >= FlushInterval();
            if (!intervalPassed && !writeDue_) {
                stopSignal_.wait_for(lock, kSleep);
                continue;
            }
            writeDue_ = false;
            lock.unlock();
            WriteBuffer(intervalPassed);
            if (intervalPassed)
                lastFlush = clock_.TickCount();
            lock.lock();
        }
        lock.unlock();
        Flush();
    } catch (...) {
        // Nothing leaves the thread; the destructor's own flush still writes what is left.
    }
}

void ReportLogFileFailure(const std::string& aText) noexcept {
    try {
        const std::string line = aText + " Its log entries are lost.\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory: not even standard error can be told.
    }
}

}  // namespace common
