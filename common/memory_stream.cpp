/*
 * Implements the byte stream over a vector whose allocator leaves new bytes uninitialised, so each
 * path that extends it clears what the caller will not fill.
 */
#include "common/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace common {

void MemoryStream::SetSize(size_t size) {
    const size_t old = data_.size();
    data_.resize(size);
    // New bytes arrive uninitialised and are zeroed here; a cut keeps capacity and pulls the
    // position back, so position 12 cut to size 8 becomes 8.
    if (size > old)
        std::fill(data_.begin() + static_cast<ptrdiff_t>(old), data_.end(), uint8_t{0});
    position_ = std::min(position_, size);
}

void MemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void MemoryStream::ClearKeepingAtMost(size_t keep) {
    // Only a capacity above keep is freed, by swapping with an empty vector; otherwise Clear keeps
    // it.
    if (data_.capacity() > keep)
        decltype(data_)().swap(data_);
    Clear();
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0)
        return 0;
    std::memcpy(WriteSpace(count), buffer, count);
    return count;
}

uint8_t* MemoryStream::WriteSpace(size_t count) {
    // GrowTo zeroes any gap before the position, but the count bytes handed back stay uncleared.
    GrowTo(position_ + count);
    uint8_t* at = data_.data() + position_;
    position_ += count;
    return at;
}

void MemoryStream::GrowTo(size_t size) {
    const size_t old = data_.size();
    if (size <= old)
        return;
    data_.resize(size);
    // A position past the old end leaves a gap, which reads as zero bytes.
    if (position_ > old)
        std::fill_n(data_.begin() + static_cast<ptrdiff_t>(old), position_ - old, uint8_t{0});
}

size_t MemoryStream::Read(void* buffer, size_t count) {
    if (position_ >= data_.size())
        return 0;
    // Reads stop at the end: 5 bytes left and count 8 copies 5.
    size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

}  // namespace common
