#pragma once
// A growable in-memory byte stream with a size and a position, as the envelopes and frames
// need it: writes land at the position (growing the stream), reads come from the position,
// and the size can be cut or extended independently of the position.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace common {

class MemoryStream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::span<const uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

    size_t Size() const { return data_.size(); }
    size_t Position() const { return position_; }
    // The position may stand past the end; the next write fills the gap with zero bytes.
    void SetPosition(size_t position) { position_ = position; }
    // Keeps the memory when cut, so a rewound stream appends without allocating.
    void SetSize(size_t size);
    // Empties the stream and rewinds it, keeping its memory.
    void Clear();

    // Writes at the position and moves it on; returns the count written.
    size_t Write(const void* buffer, size_t count);
    // Reads up to count bytes from the position and moves it on; returns the count read.
    size_t Read(void* buffer, size_t count);

    const uint8_t* Data() const { return data_.data(); }
    uint8_t* Data() { return data_.data(); }
    std::span<const uint8_t> Bytes() const { return data_; }

  private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

}  // namespace common
