/*
 * Serves the bytes of a model file, or of text in memory, to for_each_block and keeps the buffer
 * that loop fills. A source opened from a path owns its descriptor; ranges cut from it borrow the
 * descriptor and carry their own bounds and read position. File reads go through pread, so ranges
 * share no file offset. Each thread's buffer starts at one block, doubles for an overlong line and
 * is cut back after the file.
 */
#include "scan/model/line_blocks.hpp"

#include "scan/model/file_reader.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace tazo::detail {

namespace {
// Small enough that a block is still in the cache when the parser reads it.
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

// Frees the buffer when its thread ends.
struct BufferHolder {
  ReadBuffer buffer;
  ~BufferHolder() { std::free(buffer.data); }
};
thread_local BufferHolder holder;

// Drops the old content. The new memory is obtained first, so a failed allocation throws with the
// buffer still intact. `size` has to be a multiple of the 4096-byte alignment.
void reallocate(ReadBuffer& b, std::size_t size) {
  void* p = std::aligned_alloc(4096, size);
  if (!p) throw std::bad_alloc();
  std::free(b.data);
  b.data = static_cast<char*>(p);
  b.size = size;
}
}  // namespace

// Needs a '\n' within [p, end); without one memchr returns null and the sum is no usable pointer.
const char* skip_line(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))) + 1;
}

unsigned usable_processors() {
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
  // A mask of the machine's size: the fixed cpu_set_t stops at 1024 processors.
  const std::size_t count = std::max<std::size_t>(machine, CPU_SETSIZE);
  cpu_set_t* set = CPU_ALLOC(count);
  if (!set) return machine;
  // The size in bytes, which the _S macros and the system call expect instead of a processor
  // count.
  const std::size_t size = CPU_ALLOC_SIZE(count);
  CPU_ZERO_S(size, set);
  // A failed call counts as 0 processors, which selects the machine's number below.
  const int n = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
  CPU_FREE(set);
  return n > 0 ? static_cast<unsigned>(n) : machine;
#else
  return machine;  // no affinity masks (WebAssembly): the processors the runtime reports
#endif
}

void advise_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  // Rounds the start up and the end down to 2 MiB, so only whole huge pages inside the allocation
  // are advised: 6 MiB of data starting at address 3 MiB gives the range from 4 to 8 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

ReadBuffer& read_buffer() {
  if (!holder.buffer.data) reallocate(holder.buffer, kBlockSize);
  return holder.buffer;
}

void grow_read_buffer(ReadBuffer& b) {
  // Only a single line longer than the buffer gets here, so the buffer stays below twice the
  // length of the longest line of the file.
  void* p = std::aligned_alloc(4096, b.size * 2);
  if (!p) throw std::bad_alloc();
  // The front of the buffer holds the start of an unfinished line, so the content has to move
  // along.
  std::memcpy(p, b.data, b.size);
  std::free(b.data);
  b.data = static_cast<char*>(p);
  b.size *= 2;
}

void trim_read_buffer(ReadBuffer& b) {
  if (b.size > kBlockSize) reallocate(b, kBlockSize);
}

ByteSource ByteSource::open(const std::string& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw ModelError(path, 0, err == ENOENT ? "file not found" : std::strerror(err));
  }
  // From here on the source owns the descriptor, and the throws below close it through the
  // destructor.
  ByteSource source(fd, true, path);
  struct stat st {};
  // A directory can be opened read-only without an error, so the type needs its own check.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ModelError(path, 0, "not a file");
  source.end_ = static_cast<std::uint64_t>(st.st_size);
  if (source.end_ > max_bytes) {
    throw ModelError(path, 0,
                     std::to_string(source.end_) + " bytes, over the " + std::to_string(max_bytes >> 20) +
                         " MiB a model file may have");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return source;
}

ByteSource::ByteSource(std::string_view text, std::string name)
    : text_(text), end_(text.size()), name_(std::move(name)) {}

ByteSource::ByteSource(ByteSource&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      text_(other.text_),
      begin_(other.begin_),
      end_(other.end_),
      pos_(other.pos_),
      name_(std::move(other.name_)) {
  // The moved-from source gives up the descriptor, so it is closed once.
  other.fd_ = -1;
  other.owned_ = false;
}

ByteSource::~ByteSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

// Bounds count from the start of this source and are clamped to it: on 100 bytes, range(40, 250)
// covers 40 to 100. An end before the begin gives an empty range.
ByteSource ByteSource::range(std::uint64_t begin, std::uint64_t end) const {
  ByteSource r(fd_, false, name_);
  r.text_ = text_;
  r.begin_ = begin_ + std::min(begin, size());
  r.end_ = begin_ + std::min(std::max(begin, end), size());
  return r;
}

std::size_t ByteSource::read(char* dst, std::size_t n) {
  const std::size_t got = read_at(pos_, dst, n);
  pos_ += got;
  return got;
}

std::size_t ByteSource::read_at(std::uint64_t offset, char* dst, std::size_t n) const {
  if (offset >= size()) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - offset));
  const std::uint64_t at = begin_ + offset;
  if (fd_ < 0) {
    std::memcpy(dst, text_.data() + at, n);
    return n;
  }
  // pread may deliver less than was asked for, so reading goes on until `n` bytes or the end of
  // the file.
  std::size_t total = 0;
  while (total < n) {
    const ssize_t got = ::pread(fd_, dst + total, n - total, static_cast<off_t>(at + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ModelError(name_, 0, std::string("cannot read: ") + std::strerror(errno));
    }
    if (got == 0) break;  // the file got shorter
    total += static_cast<std::size_t>(got);
  }
  return total;
}

}  // namespace tazo::detail
