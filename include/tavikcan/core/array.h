/// \file
/// Array<T>: a reference-counted handle to a fixed-length buffer.
///
/// Copying the handle shares the buffer, so the host and the library see the same
/// bytes (addresses, payloads and SDO data are shared, never copied). A default handle
/// is "none"; `explicit operator bool` tells the two apart. Constness is shallow, as
/// with std::shared_ptr: a const handle still gives write access to the elements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>

namespace Tavik::Metrology::Can::TavikCan::Interop {

template <class T>
/// A reference-counted handle to a fixed-length buffer of `T`: copies share the buffer.
/// A default handle is "none" (false); constness is shallow, as with std::shared_ptr.
class Array {
  public:
    /// The element type.
    using value_type = T;
    /// The type of lengths and indexes.
    using size_type = std::size_t;
    /// A pointer to an element; the elements lie in one block.
    using iterator = T*;

    /// No array ("none").
    Array() noexcept = default;

    /// A new array of `length` value-initialised elements (zeros for numbers).
    explicit Array(size_type length) : storage_(std::make_shared<T[]>(length)), length_(length) {}

    /// A new array holding a copy of `values`, in their order.
    Array(std::initializer_list<T> values) : Array(values.size()) {
        std::copy(values.begin(), values.end(), storage_.get());
    }

    /// A new array holding a copy of `values`.
    static Array CopyOf(std::span<const T> values) {
        Array result(values.size());
        std::copy(values.begin(), values.end(), result.data());
        return result;
    }

    /// True unless the handle is none.
    explicit operator bool() const noexcept { return static_cast<bool>(storage_); }

    /// The number of elements; 0 for none.
    size_type size() const noexcept { return length_; }
    /// True for a length of 0 (and for none).
    bool empty() const noexcept { return length_ == 0; }
    /// The first element; null for none.
    T* data() const noexcept { return storage_.get(); }
    /// The first element, for range-for; null for none.
    T* begin() const noexcept { return storage_.get(); }
    /// One past the last element.
    T* end() const noexcept { return storage_.get() + length_; }
    /// All elements as a span (empty for none).
    std::span<T> span() const noexcept { return {storage_.get(), length_}; }

    /// Unchecked element access, like a built-in array.
    T& operator[](size_type index) const noexcept { return storage_[index]; }

    /// Checked element access; throws std::out_of_range past the end or on none.
    T& at(size_type index) const {
        if (index >= length_) {
            throw std::out_of_range("Array index out of range");
        }
        return storage_[index];
    }

    /// True when both handles share one buffer (or both are none).
    friend bool SameArray(const Array& a, const Array& b) noexcept {
        return a.storage_ == b.storage_;
    }

  private:
    std::shared_ptr<T[]> storage_;
    size_type length_ = 0;
};

/// A byte array: payloads, addresses and SDO data.
using ByteArray = Array<std::uint8_t>;

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
