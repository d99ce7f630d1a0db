#include "common/cache_file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>

#include "common/logger.h"
#include "platform/ansi_codec.h"

namespace common {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr auto kSleep = std::chrono::milliseconds(100);

[[noreturn]] void RaiseFileError(bool creating, const std::string& fileName,
                                 const std::string& reason) {
    throw LogFileError(std::string(creating ? "Cannot create file \"" : "Cannot open file \"") +
                       fileName + "\". " + reason);
}

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// Failures are not reported: what the system does not take is lost.
void WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        count -= static_cast<size_t>(n);
    }
}

}  // namespace

CacheFileStream::FileHandle::~FileHandle() {
    if (fd >= 0)
        ::close(fd);
}

CacheFileStream::CacheFileStream(const std::string& fileName, plat::Clock& clock) : clock_(clock) {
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
    if (created)
        AppendStr(std::string_view(kByteOrderMark, 3));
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
    std::lock_guard lock(locker_);
    cacheBuffer_->Write(buffer, static_cast<size_t>(count));
    return count;
}

void CacheFileStream::AppendStr(std::string_view bytes) {
    constexpr size_t kMaxChunk = std::numeric_limits<int32_t>::max();
    while (!bytes.empty()) {
        size_t chunk = std::min(bytes.size(), kMaxChunk);
        Write(bytes.data(), static_cast<int32_t>(chunk));
        bytes.remove_prefix(chunk);
    }
}

void CacheFileStream::AppendStr(std::u16string_view text) {
    AppendStr(std::string_view(plat::Utf16ToUtf8(text)));
}

void CacheFileStream::Flush() {
    std::lock_guard flushing(flushLocker_);
    MemoryStream* taken = nullptr;
    {
        std::lock_guard lock(locker_);
        if (cacheBuffer_->Position() == 0)
            return;
        taken = cacheBuffer_;
        cacheBuffer_ = taken == &cacheBufferA_ ? &cacheBufferB_ : &cacheBufferA_;
        cacheBuffer_->Clear();
    }
    // Only this flush touches the taken buffer now: appends go to the other one.
    WriteAll(file_.fd, taken->Data(), taken->Position());
    ::fsync(file_.fd);
    taken->Clear();
}

void CacheFileStream::Execute(uint32_t lastFlush) noexcept {
    try {
        std::unique_lock lock(stopLocker_);
        while (!terminated_) {
            if (TickCountDiff(lastFlush, clock_.TickCount()) < FlushInterval()) {
                stopSignal_.wait_for(lock, kSleep);
                continue;
            }
            lock.unlock();
            Flush();
            lastFlush = clock_.TickCount();
            lock.lock();
        }
        lock.unlock();
        Flush();
    } catch (...) {
        // Nothing leaves the thread; the destructor's own flush still writes what is left.
    }
}

}  // namespace common
