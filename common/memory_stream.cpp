#include "common/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace common {

void MemoryStream::SetSize(size_t size) {
    data_.resize(size);
    position_ = std::min(position_, size);
}

void MemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0)
        return 0;
    if (position_ + count > data_.size())
        data_.resize(position_ + count);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

size_t MemoryStream::Read(void* buffer, size_t count) {
    if (position_ >= data_.size())
        return 0;
    size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

}  // namespace common
