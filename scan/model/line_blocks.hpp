#pragma once
// Feeds a file (or text in memory) to a parser as runs of whole lines, through one reused
// page-aligned buffer per thread: reading a large model touches little fresh memory beyond
// what its records need.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tazo::detail {

// A byte that no text file holds: a control character other than tab, line and page breaks.
inline bool is_binary_byte(unsigned char c) { return c < 0x20 && !(c >= '\t' && c <= '\r'); }

// True at the end of a line: '\n', or "\r\n" so that files written on Windows read the same.
inline bool is_line_end(const char* p) { return *p == '\n' || (*p == '\r' && p[1] == '\n'); }

// The start of the line after the one at `p`; every run handed to a parser ends with '\n'.
const char* skip_line(const char* p, const char* end);

// Bytes of one file or of text in memory, or of a range of either; errors are ModelErrors
// naming the source. Ranges of one file may be read from several threads at once.
class ByteSource {
 public:
  // A larger file is refused before any of it is read.
  static ByteSource open(const std::string& path, std::uint64_t max_bytes);
  ByteSource(std::string_view text, std::string name);
  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&&) = delete;
  ~ByteSource();

  // Bytes [begin, end) of this source, which must outlive the range.
  ByteSource range(std::uint64_t begin, std::uint64_t end) const;
  std::uint64_t size() const { return end_ - begin_; }
  const std::string& name() const { return name_; }

  // Up to `n` bytes into `dst`; 0 at the end.
  std::size_t read(char* dst, std::size_t n);
  // Up to `n` bytes from `offset` of this source, without moving the read position.
  std::size_t read_at(std::uint64_t offset, char* dst, std::size_t n) const;
  void rewind() { pos_ = 0; }

 private:
  ByteSource(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {}

  int fd_ = -1;
  bool owned_ = false;
  std::string_view text_;
  std::uint64_t begin_ = 0, end_ = 0, pos_ = 0;  // pos_ counts from begin_
  std::string name_;
};

// The processors this process may run on (its affinity mask, which a container or `taskset`
// narrows), at least 1. More threads than that only take turns.
unsigned usable_processors();

// Asks the kernel to back a large fresh allocation with huge pages where it can, which cuts
// the page faults of filling it several hundredfold. A hint: nothing changes where it is not
// supported.
void advise_huge_pages(const void* data, std::size_t bytes);

// reserve() followed by the hint, for the big arrays of a model.
template <class T, class A>
void reserve_large(std::vector<T, A>& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// The calling thread's read buffer.
struct ReadBuffer {
  char* data = nullptr;
  std::size_t size = 0;
};
ReadBuffer& read_buffer();
void grow_read_buffer(ReadBuffer& buffer);
void trim_read_buffer(ReadBuffer& buffer);

// Calls on_block(begin, end) for consecutive runs of whole lines of `source`, in order; each
// run ends with '\n' (one is supplied after a last line that has none). An on_block that
// returns a bool stops the reading by returning false.
template <class OnBlock>
void for_each_block(ByteSource& source, OnBlock&& on_block) {
  ReadBuffer& buf = read_buffer();
  struct Trim {
    ReadBuffer& b;
    ~Trim() { trim_read_buffer(b); }
  } trim{buf};
  std::size_t carry = 0;  // bytes of an unfinished line kept at the front
  for (;;) {
    // A line longer than half the buffer: make room, rather than read it in small pieces.
    if (buf.size - 1 - carry < buf.size / 2) grow_read_buffer(buf);
    const std::size_t got = source.read(buf.data + carry, buf.size - 1 - carry);
    const std::size_t filled = carry + got;
    if (got == 0) {
      if (filled == 0) return;
      buf.data[filled] = '\n';
      on_block(static_cast<const char*>(buf.data), static_cast<const char*>(buf.data + filled + 1));
      return;
    }
    // The carried bytes hold no '\n', so only the fresh ones need a look.
    const char* last = static_cast<const char*>(::memrchr(buf.data + carry, '\n', got));
    if (!last) {
      // No text holds such a byte, and a file of them may hold no line break at all: the
      // parser sees it now, rather than after the whole file was gathered into one line.
      if (std::any_of(buf.data + carry, buf.data + filled,
                      [](char c) { return is_binary_byte(static_cast<unsigned char>(c)); })) {
        buf.data[filled] = '\n';
        on_block(static_cast<const char*>(buf.data), static_cast<const char*>(buf.data + filled + 1));
        return;
      }
      carry = filled;
      continue;
    }
    if constexpr (std::is_same_v<decltype(on_block(buf.data, buf.data)), bool>) {
      if (!on_block(static_cast<const char*>(buf.data), last + 1)) return;
    } else {
      on_block(static_cast<const char*>(buf.data), last + 1);
    }
    carry = static_cast<std::size_t>(buf.data + filled - (last + 1));
    if (carry) std::memmove(buf.data, last + 1, carry);
  }
}

}  // namespace tazo::detail
