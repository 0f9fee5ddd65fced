#pragma once
// Takes the fuzzer's bytes apart into the small decisions and texts a target needs. Running out
// of bytes yields zeros and empty texts, so every input is a valid program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qo::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A text of up to `max` bytes, its length taken from the input first.
  std::string Text(std::size_t max) {
    const std::size_t wanted = Byte() % (max + 1);
    const std::size_t length = wanted < size_ - pos_ ? wanted : size_ - pos_;
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }
  // Everything not taken yet.
  std::string Rest() {
    std::string text(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

#define QO_FUZZ_CHECK(condition)                  \
  do {                                            \
    if (!(condition))                             \
      ::qo::fuzz::Fail(__FILE__ ": " #condition); \
  } while (false)

// Stops the run, and libFuzzer keeps the input, when an expectation does not hold.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace qo::fuzz
