#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// A run of 8-bit characters that never holds a zero byte: where bytes from
// outside become a Text, the first zero byte ends it. Texts are values; no
// operation changes its arguments.
class Text {
 public:
  Text() = default;
  Text(const char* s) : Text(std::string_view(s ? s : "")) {}
  Text(std::string_view s) : bytes_(s.substr(0, s.find('\0'))) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}

  const std::string& str() const { return bytes_; }
  const char* c_str() const { return bytes_.c_str(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Two zero-free texts join into a zero-free text: no scan needed.
  friend Text operator+(const Text& a, const Text& b) {
    Text joined;
    joined.bytes_.reserve(a.size() + b.size());
    joined.bytes_.append(a.bytes_).append(b.bytes_);
    return joined;
  }
  friend bool operator==(const Text&, const Text&) = default;

 private:
  std::string bytes_;
};

// Text operations. Positions are 1-based; a search that finds nothing gives 0.
// Each returns a new value and changes none of its arguments.

// The first `count` bytes of `bytes`, ending before the first zero byte among
// them; a negative count counts as 0.
Text TextFromBytes(const char* bytes, int64_t count);

// The number of bytes in `text`.
int64_t TextLength(const Text& text);

// Position of the first occurrence of `pattern` that begins at or after
// `start`, bytes compared exactly. A start below 1 counts as 1; a start beyond
// the text finds nothing; an empty text or pattern gives 0.
int64_t TextFind(const Text& text, const Text& pattern, int64_t start);

// As TextFind, but ASCII letters match without regard to case.
int64_t TextFindNoCase(const Text& text, const Text& pattern, int64_t start);

// At most `count` bytes of `text` from position `start` on (a start below 1
// counts as 1), fewer where the text ends first. A negative count, or a start
// beyond the text, gives the empty text.
Text TextMid(const Text& text, int64_t start, int64_t count);

// A Text that one thread may replace while others read it: every read sees a
// whole value, never a half-written one.
class SharedText {
 public:
  Text Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(Text value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  Text value_;
};
