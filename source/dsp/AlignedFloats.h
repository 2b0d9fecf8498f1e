/*
 * Owns a zero-filled float array in one heap block aligned to 64 bytes, with the visible floats
 * starting `skew` floats past the block start so callers can choose where data() falls relative to
 * the boundary. Construction allocates count + skew floats. A copy rebuilds the same length and
 * offset, then copies only the visible floats. A move swaps the three fields with an empty object,
 * leaving the source empty.
 */
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// Zeroed floats in a 64-byte aligned allocation, starting `skew` floats into
// it. Copies are deep; a moved-from buffer is empty.
class AlignedFloats
{
public:
    static constexpr std::size_t alignment = 64;

    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count, std::size_t skew = 0)
        : block(allocate(count + skew)), length(count), offset(skew)
    {
    }

    // Delegating to the sized constructor gives the copy the same skew, so its data() sits at the
    // same offset from a 64-byte boundary; the skew floats stay zero.
    AlignedFloats(const AlignedFloats& other) : AlignedFloats(other.length, other.offset)
    {
        if (length > 0)
            std::memcpy(data(), other.data(), length * sizeof(float));
    }
    AlignedFloats& operator=(const AlignedFloats& other)
    {
        if (this != &other)
            *this = AlignedFloats(other);
        return *this;
    }
    AlignedFloats(AlignedFloats&& other) noexcept { swap(other); }
    AlignedFloats& operator=(AlignedFloats&& other) noexcept
    {
        // Moving *this into a local empties it first, so the swap leaves `other` empty and the old
        // block is freed when `gone` leaves scope.
        AlignedFloats gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~AlignedFloats() = default;

    // Null when nothing was allocated, that is when count + skew was zero; otherwise `offset`
    // floats into the block.
    float* data() noexcept { return block ? block.get() + offset : nullptr; }
    const float* data() const noexcept { return block ? block.get() + offset : nullptr; }
    std::size_t size() const noexcept { return length; }
    float& operator[](std::size_t i) noexcept { return data()[i]; }

private:
    struct Free
    {
        void operator()(float* p) const noexcept { ::operator delete(p, std::align_val_t { alignment }); }
    };

    static std::unique_ptr<float[], Free> allocate(std::size_t count)
    {
        if (count == 0)
            return {};
        // Aligned new must be paired with an aligned delete of the same alignment, which Free
        // does.
        auto* p = static_cast<float*>(::operator new(count * sizeof(float), std::align_val_t { alignment }));
        std::memset(p, 0, count * sizeof(float));
        return std::unique_ptr<float[], Free>(p);
    }

    void swap(AlignedFloats& other) noexcept
    {
        std::swap(block, other.block);
        std::swap(length, other.length);
        std::swap(offset, other.offset);
    }

    std::unique_ptr<float[], Free> block;
    std::size_t length = 0;
    std::size_t offset = 0;
};
