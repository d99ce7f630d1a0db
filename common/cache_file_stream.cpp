#include "common/cache_file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "common/local_format.h"
#include "common/logger.h"
#include "platform/ansi_codec.h"

namespace common {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr auto kSleep = std::chrono::milliseconds(100);
// How often the writer yields to a caller still copying in the record at the front before it
// leaves the rest for its next write-out: the copy takes a moment, a sleep and a wake-up take
// far longer on a busy machine.
constexpr int kFrontRecordYields = 100;
// More than the entry that counts dropped entries ever takes: a record that may have to carry
// the count reserves this much beyond its entry.
constexpr size_t kDropCountRoom = 128;
// The writer's staging block: ready records are gathered into it and written with one call.
constexpr size_t kStagingSize = size_t{256} << 10;

// The reservation count's mark of a closed ring.
constexpr uint64_t kClosed = uint64_t{1} << 63;
// A record: an 8-byte header, then its bytes, the whole padded to a cache line so that callers
// copying in records side by side do not write the same line. The header is 0 until the record
// is ready; then it holds kReady, the record's size in 8-byte units (bits 32-62) and the count
// of its bytes (bits 0-31).
constexpr size_t kHeader = sizeof(uint64_t);
constexpr size_t kRecordAlign = 64;
constexpr uint64_t kReady = uint64_t{1} << 63;
constexpr uint64_t kCountMask = 0xFFFFFFFFu;

size_t RecordSize(size_t count) {
    return (kHeader + count + kRecordAlign - 1) & ~(kRecordAlign - 1);
}

uint64_t ReadyHeader(size_t recordSize, size_t count) {
    return kReady | (uint64_t{recordSize / 8} << 32) | count;
}

// Calls stretch(begin, end) for the one or two runs of ring offsets that count bytes from
// offset begin take in a ring of capacity bytes, wrapping at its end.
template <typename Stretch>
void ForEachStretch(size_t capacity, size_t begin, size_t count, Stretch stretch) {
    const size_t first = std::min(count, capacity - begin);
    stretch(begin, begin + first);
    if (count > first)
        stretch(size_t{0}, count - first);
}

size_t PageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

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

void CacheFileStream::RingMemory::Release() {
    if (data != nullptr)
        ::munmap(data, mapped);
    data = nullptr;
}

CacheFileStream::CacheFileStream(const std::string& fileName, plat::Clock& clock,
                                 size_t bufferLimit)
    : clock_(clock),
      fileName_(fileName),
      capacity_(std::max(bufferLimit & ~(kRecordAlign - 1), kRecordAlign)) {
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
    // Anonymous pages are zero until written, which is what a header not yet ready reads as.
    const size_t page = PageSize();
    ring_.mapped = (capacity_ + page - 1) / page * page;
    void* data =
        ::mmap(nullptr, ring_.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    ring_.data = static_cast<uint8_t*>(data);
    staging_.reserve(kStagingSize);
    if (::sem_init(&wake_, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "sem_init");
    fileTime_ = clock_.Now();
    // Kept back until a write reaches the disk: a first flush that fails (a full disk) must
    // not leave the file without its mark.
    markDue_ = created;
    // The first interval counts from here, not from whenever the thread gets going.
    thread_ = std::thread([this, start = clock_.TickCount()] { Execute(start); });
}

CacheFileStream::~CacheFileStream() {
    Close();
    ::sem_destroy(&wake_);
}

void CacheFileStream::Close() {
    if ((reserved_.fetch_or(kClosed, std::memory_order_acq_rel) & kClosed) != 0)
        return;
    terminated_.store(true, std::memory_order_release);
    ::sem_post(&wake_);
    thread_.join();
    WriteBuffer(true, true);
    std::lock_guard flushing(flushLocker_);
    closed_ = true;
    ring_.Release();
    std::string().swap(staging_);
    ::close(file_.fd);
    file_.fd = -1;
}

CacheFileStream::Appended CacheFileStream::Reserve(size_t size, uint64_t& position) noexcept {
    uint64_t reserved = reserved_.load(std::memory_order_relaxed);
    do {
        if ((reserved & kClosed) != 0)
            return Appended::kClosed;
        // Acquire: the writer has read and cleared the room before it gave it back.
        if (reserved + size - written_.load(std::memory_order_acquire) > capacity_)
            return Appended::kDropped;
    } while (!reserved_.compare_exchange_weak(reserved, reserved + size, std::memory_order_relaxed,
                                              std::memory_order_relaxed));
    position = reserved;
    return Appended::kWritten;
}

void CacheFileStream::CopyIn(size_t offset, const void* bytes, size_t count) noexcept {
    if (offset >= capacity_)
        offset -= capacity_;
    const auto* from = static_cast<const uint8_t*>(bytes);
    ForEachStretch(capacity_, offset, count, [&](size_t begin, size_t end) {
        std::memcpy(ring_.data + begin, from, end - begin);
        from += end - begin;
    });
}

CacheFileStream::Appended CacheFileStream::Append(std::string_view entry) noexcept {
    if (entry.empty())
        return Appended::kWritten;
    // Beyond the ring or the header's 32-bit count no entry fits: it is dropped and counted.
    if (entry.size() + kHeader > capacity_ || entry.size() > kCountMask) {
        if ((reserved_.load(std::memory_order_relaxed) & kClosed) != 0)
            return Appended::kClosed;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Appended::kDropped;
    }
    // Only after drops does a record make room for their count, and only one caller's at a
    // time: while the ring is full every caller sees drops, and room for the count in each
    // record would halve what the ring holds just when it is short of room. The usual entry
    // does not touch the count's cache line beyond reading it.
    const bool countDue = dropped_.load(std::memory_order_relaxed) > 0 &&
                          !countClaimed_.load(std::memory_order_relaxed) &&
                          !countClaimed_.exchange(true, std::memory_order_relaxed);
    const size_t size = RecordSize(entry.size() + (countDue ? kDropCountRoom : 0));
    uint64_t position = 0;
    const Appended result = Reserve(size, position);
    if (result != Appended::kWritten) {
        if (countDue)
            countClaimed_.store(false, std::memory_order_relaxed);
        if (result == Appended::kDropped) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            // A full ring has no caller left to ask: the writer may be asleep after a record
            // it found still being copied in.
            AskWriterPast(reserved_.load(std::memory_order_relaxed));
        }
        return result;
    }
    const size_t offset = position % capacity_;
    size_t count = 0;
    if (countDue) {
        // Taken only now that the record has room for it: a count is never lost.
        if (const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0) {
            std::string text;
            try {
                text = DropCountEntry(dropped);
            } catch (...) {
                dropped_.fetch_add(dropped, std::memory_order_relaxed);  // out of memory
            }
            CopyIn(offset + kHeader, text.data(), text.size());
            count = text.size();
        }
        countClaimed_.store(false, std::memory_order_relaxed);
    }
    CopyIn(offset + kHeader + count, entry.data(), entry.size());
    count += entry.size();
    // Release: the writer that sees the header ready sees the bytes too.
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(ring_.data + offset))
        .store(ReadyHeader(size, count), std::memory_order_release);
    AskWriterPast(position + size);
    return Appended::kWritten;
}

void CacheFileStream::AskWriterPast(uint64_t end) noexcept {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    if (end <= written || end - written < capacity_ / 8 ||
        writeAsked_.load(std::memory_order_relaxed) ||
        writeAsked_.exchange(true, std::memory_order_relaxed))
        return;
    // A semaphore, not a condition: posting takes no lock the writer holds, and a post made
    // while the writer is not yet waiting is kept for its next wait.
    ::sem_post(&wake_);
}

int32_t CacheFileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    const std::string_view entry(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return Append(entry) == Appended::kWritten ? count : 0;
}

std::string CacheFileStream::DropCountEntry(uint64_t dropped) {
    std::string entry;
    AppendLogTime(entry, clock_.Now());
    entry += ' ' + std::to_string(dropped) +
             " log entries were dropped: they came faster than the disk took them.\r\n\r\n";
    return entry;
}

void CacheFileStream::AppendStr(std::string_view bytes) {
    Append(bytes);
}

void CacheFileStream::AppendStr(std::u16string_view text) {
    AppendStr(std::string_view(plat::Utf16ToUtf8(text)));
}

uint64_t CacheFileStream::TakeRecords(uint64_t from, uint64_t end, bool all,
                                      std::span<const uint8_t> (&big)[2]) {
    uint64_t at = from;
    int yields = 0;
    while (at < end) {
        const size_t offset = at % capacity_;
        const uint64_t header =
            std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(ring_.data + offset))
                .load(std::memory_order_acquire);
        if (header == 0) {
            // The caller copying this record in is about done: yield to it, without limit once
            // the ring is closed.
            if (!all && ++yields > kFrontRecordYields)
                break;
            std::this_thread::yield();
            continue;
        }
        const size_t count = header & kCountMask;
        if (count > kStagingSize - staging_.size() && !staging_.empty())
            break;  // the staged records go first
        size_t start = offset + kHeader;
        if (start >= capacity_)
            start -= capacity_;
        const size_t first = std::min(count, capacity_ - start);
        const std::span<const uint8_t> parts[2] = {{ring_.data + start, first},
                                                   {ring_.data, count - first}};
        at += ((header & ~kReady) >> 32) * 8;
        if (count > kStagingSize) {
            big[0] = parts[0];
            big[1] = parts[1];
            break;
        }
        for (const std::span<const uint8_t>& part : parts)
            staging_.append(reinterpret_cast<const char*>(part.data()), part.size());
    }
    return at;
}

void CacheFileStream::GiveBack(uint64_t from, uint64_t to, bool returnPages) {
    const size_t page = PageSize();
    // Records start on a record's alignment only: clearing the words there makes every header
    // to come read "not ready"; the bytes between may stay.
    const auto clearHeaders = [&](size_t begin, size_t end) {
        for (size_t at = begin; at < end; at += kRecordAlign)
            std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(ring_.data + at))
                .store(0, std::memory_order_relaxed);
    };
    const auto clear = [&](size_t begin, size_t end) {
        const size_t pagesBegin = (begin + page - 1) / page * page;
        const size_t pagesEnd = end / page * page;
        // Whole pages come back zero when next written; should the call fail, they are cleared.
        if (!returnPages || pagesBegin >= pagesEnd ||
            ::madvise(ring_.data + pagesBegin, pagesEnd - pagesBegin, MADV_DONTNEED) != 0) {
            clearHeaders(begin, end);
            return;
        }
        mapping_ = false;  // PopulateAhead starts anew
        clearHeaders(begin, pagesBegin);
        clearHeaders(pagesEnd, end);
    };
    ForEachStretch(capacity_, from % capacity_, to - from, clear);
    // Release: no caller writes the room before it is read and cleared.
    written_.store(to, std::memory_order_release);
}

bool CacheFileStream::ReturnIdlePages() {
    // Reserved like a record, the room is the writer's own: no caller writes it meanwhile.
    const size_t size = (capacity_ - capacity_ / 8) & ~(kRecordAlign - 1);
    uint64_t position = 0;
    if (size == 0 || Reserve(size, position) != Appended::kWritten)
        return false;
    if (position == written_.load(std::memory_order_relaxed)) {
        GiveBack(position, position + size, true);
    } else {
        // Behind records of callers that came meanwhile: an empty record, its pages given back
        // when it is taken.
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(ring_.data + position % capacity_))
            .store(ReadyHeader(size, 0), std::memory_order_release);
    }
    --idleReturnsDue_;
    return true;
}

void CacheFileStream::PopulateAhead() {
    const uint64_t reserved = reserved_.load(std::memory_order_relaxed) & ~kClosed;
    if (!mapping_) {
        mapping_ = true;
        mappedFrom_ = reserved;
        populated_ = reserved;
    }
    // Once a ring's length is mapped, every page is: no call is needed until pages go back.
    if (populated_ - mappedFrom_ >= capacity_)
        return;
    const uint64_t until =
        std::min(reserved + capacity_ / 4, written_.load(std::memory_order_relaxed) + capacity_);
    const uint64_t from = std::max(populated_, reserved);
    if (from >= until)
        return;
    const size_t page = PageSize();
    const auto populate = [&](size_t begin, size_t end) {
        begin = begin / page * page;
        end = std::min((end + page - 1) / page * page, ring_.mapped);
        // Only faults pages in: safe beside callers writing them. Where the system lacks it,
        // the callers fault the pages in themselves.
        ::madvise(ring_.data + begin, end - begin, MADV_POPULATE_WRITE);
    };
    ForEachStretch(capacity_, from % capacity_, until - from, populate);
    populated_ = until;
}

void CacheFileStream::WriteBuffer(bool force, bool all) {
    std::lock_guard flushing(flushLocker_);
    if (closed_)
        return;
    writeAsked_.store(false, std::memory_order_relaxed);
    // Acquire: the headers of the records reserved up to end are read after their reservation.
    const uint64_t end = reserved_.load(std::memory_order_acquire) & ~kClosed;
    // In a burst the written pages stay for the callers' next records: giving them back and
    // having them faulted in anew would take most of the writer's time. Once the ring is idle,
    // the pages go back (see ReturnIdlePages).
    const bool burst = end - written_.load(std::memory_order_relaxed) >= capacity_ / 8;
    if (burst)
        idleReturnsDue_ = 2;
    bool wrote = false;
    for (uint64_t from = written_.load(std::memory_order_relaxed); from < end;) {
        std::span<const uint8_t> big[2];
        staging_.clear();
        const uint64_t to = TakeRecords(from, end, all, big);
        if (to == from)
            break;
        if (!big[0].empty()) {
            ReportWrite(WriteOut(big[0], big[1]));
            wrote = true;
        } else if (!staging_.empty()) {
            ReportWrite(
                WriteOut({reinterpret_cast<const uint8_t*>(staging_.data()), staging_.size()}));
            wrote = true;
        }
        GiveBack(from, to, !burst);
        if (burst && !all)
            PopulateAhead();
        from = to;
    }
    // Drops that no later entry has told of yet: their count follows what was written out.
    if (const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0) {
        const std::string entry = DropCountEntry(dropped);
        ReportWrite(WriteOut({reinterpret_cast<const uint8_t*>(entry.data()), entry.size()}));
        wrote = true;
    }
    if (!wrote && markDue_)
        ReportWrite(WriteOut({}));
    if (force && unforced_) {
        ::fsync(file_.fd);
        unforced_ = false;
    }
    if (force && !burst && !all) {
        while (idleReturnsDue_ > 0 &&
               written_.load(std::memory_order_relaxed) ==
                   (reserved_.load(std::memory_order_relaxed) & ~kClosed) &&
               ReturnIdlePages()) {
        }
    }
}

void CacheFileStream::ReportWrite(int error) {
    if (error == 0) {
        writeFailing_ = false;
    } else if (!writeFailing_) {
        writeFailing_ = true;
        ReportLogFileFailure("Cannot write file \"" + fileName_ + "\". " + SystemReason(error));
    }
}

int CacheFileStream::WriteOut(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    const off_t start = ::lseek(file_.fd, 0, SEEK_END);
    if (start < 0)
        return errno;
    int error = 0;
    if (markDue_ && start == 0)
        error = WriteAll(file_.fd, reinterpret_cast<const uint8_t*>(kByteOrderMark), 3);
    if (error == 0)
        error = WriteAll(file_.fd, first.data(), first.size());
    if (error == 0)
        error = WriteAll(file_.fd, second.data(), second.size());
    if (error != 0) {
        // Only this writer writes the file (the lock), so its old end is still where it was.
        // Shrinking needs no space; should it fail all the same, the torn bytes stay.
        [[maybe_unused]] const int cutBack = ::ftruncate(file_.fd, start);
        return error;
    }
    markDue_ = false;  // written with these bytes, or never: a mark belongs at the start only
    unforced_ = true;
    return 0;
}

void CacheFileStream::Execute(uint32_t lastFlush) noexcept {
    try {
        while (!terminated_.load(std::memory_order_acquire)) {
            const bool intervalPassed =
                TickCountDiff(lastFlush, clock_.TickCount()) >= FlushInterval();
            if (!intervalPassed && !writeAsked_.load(std::memory_order_relaxed)) {
                WaitForWork();
                continue;
            }
            WriteBuffer(intervalPassed, false);
            if (intervalPassed)
                lastFlush = clock_.TickCount();
        }
    } catch (...) {
        // Nothing leaves the thread; Close's own write-out still writes what is left.
    }
}

void CacheFileStream::WaitForWork() {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += std::chrono::nanoseconds(kSleep).count();
    if (until.tv_nsec >= 1000000000) {
        until.tv_nsec -= 1000000000;
        ++until.tv_sec;
    }
    while (::sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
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
