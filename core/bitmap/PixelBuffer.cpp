/*
 * Hands out zero-filled bytes from mmap for large sizes and from calloc for small ones. The flags
 * mapped_ and borrowed_ travel with the pointer and size, because reset() picks munmap, free or
 * nothing from them.
 */
#include "core/bitmap/PixelBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace velmora {
namespace {
// 4 << 20 is 4,194,304 bytes; a request of exactly that size is already mapped.
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;
}

PixelBuffer::PixelBuffer(std::size_t bytes) {
  if (bytes == 0) return;
  if (bytes >= kMapThreshold) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only; failure is harmless
#endif
    data_ = static_cast<std::uint8_t*>(p);
    mapped_ = true;
  } else {
    data_ = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (!data_) throw std::bad_alloc();
  }
  size_ = bytes;
}

PixelBuffer PixelBuffer::Borrow(std::uint8_t* data, std::size_t bytes) noexcept {
  PixelBuffer b;
  b.data_ = data;
  b.size_ = bytes;
  b.borrowed_ = true;
  return b;
}

PixelBuffer::~PixelBuffer() { reset(); }

void PixelBuffer::reset() noexcept {
  if (data_ && !borrowed_) {
    // munmap needs the length that was mapped, so size_ may be cleared only after this.
    if (mapped_) ::munmap(data_, size_);
    else std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  borrowed_ = false;
}

// The delegated constructor allocates afresh and leaves borrowed_ false, so copying a borrowed
// buffer gives an owning one.
PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
  if (size_) std::memcpy(data_, other.data_, size_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  // The copy is complete before the old bytes are released, so std::bad_alloc leaves this buffer
  // unchanged.
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  // Without this test, self-move would release the bytes in reset() and end up empty.
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

}  // namespace velmora
