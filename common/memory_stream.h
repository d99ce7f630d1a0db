#pragma once
// A growable in-memory byte stream with a size and a position, as the envelopes and frames
// need it: writes land at the position (growing the stream), reads come from the position,
// and the size can be cut or extended independently of the position.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace common {

// Leaves new elements uninitialised, so that room about to be overwritten costs no clearing;
// where the stream's bytes must be zero it clears them itself.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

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
    // The same, but memory beyond keep bytes is given back whole.
    void ClearKeepingAtMost(size_t keep);

    // Writes at the position and moves it on; returns the count written.
    size_t Write(const void* buffer, size_t count);
    // Makes room for count bytes at the position, as Write would, and moves the position past
    // them; the caller fills all of them (they are not cleared).
    uint8_t* WriteSpace(size_t count);
    // Reads up to count bytes from the position and moves it on; returns the count read.
    size_t Read(void* buffer, size_t count);

    const uint8_t* Data() const { return data_.data(); }
    uint8_t* Data() { return data_.data(); }
    std::span<const uint8_t> Bytes() const { return data_; }

  private:
    // Grows the stream to at least size bytes; bytes below position_ that it adds are zero.
    void GrowTo(size_t size);

    std::vector<uint8_t, DefaultInitAllocator<uint8_t>> data_;
    size_t position_ = 0;
};

}  // namespace common
