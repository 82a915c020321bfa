// Byte vectors whose growth leaves the new bytes as they are: a transfer
// buffer of a few MiB is filled by reads before anything looks at it, so
// clearing it first only costs time (and, for a fresh mapping, touches
// every page of it at once).
#ifndef ORVEL_CORE_RAW_BYTES_H_
#define ORVEL_CORE_RAW_BYTES_H_

#include <memory>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvel {

template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  // A value-initialisation (what resize() asks for) becomes a default one.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using RawBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;
using RawChars = std::vector<char, DefaultInitAllocator<char>>;

}  // namespace orvel

#endif  // ORVEL_CORE_RAW_BYTES_H_
