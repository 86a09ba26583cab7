#pragma once
// Storage for picture rows. Large buffers come straight from the kernel
// (already zero, and eligible for transparent huge pages, which makes the
// first touch of a 72 MB picture several times cheaper); small ones from the
// heap. A buffer may also borrow rows that another buffer owns (a band that
// is a view over rows of a held picture): it never frees them, and a copy of
// it owns a copy of them.

#include <cstddef>
#include <cstdint>

namespace velmora {

class PixelBuffer {
public:
  PixelBuffer() = default;
  /// `bytes` bytes, all zero. Throws std::bad_alloc when memory is exhausted.
  explicit PixelBuffer(std::size_t bytes);
  /// The `bytes` bytes at `data`, owned elsewhere and outliving the buffer.
  static PixelBuffer Borrow(std::uint8_t* data, std::size_t bytes) noexcept;
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  void reset() noexcept;

private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  bool borrowed_ = false;
};

}  // namespace velmora
