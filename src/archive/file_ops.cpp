#include "archive/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/classify.h"

namespace harbix::archive {
namespace {

constexpr size_t kPiece = 65536;

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Fills `buffer` unless the file ends first; -1 on a read error.
ssize_t read_piece(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool open_regular(const std::string& path, std::unique_ptr<Fd>& out, FileInfo& seen) {
  // O_NONBLOCK: a FIFO swapped in after the stat must not hold the open.
  auto fd = std::make_unique<Fd>(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd->get() < 0) return false;
  if (!file_info_of(fd->get(), seen) || !seen.is_regular()) return false;
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  out = std::move(fd);
  return true;
}

bool compare_content(int a, int b) {
  // Compared piece by piece: the first difference ends the reading, and memory stays small
  // however large the files are.
  auto buffer = std::make_unique<char[]>(2 * kPiece);
  char* pa = buffer.get();
  char* pb = buffer.get() + kPiece;
  for (;;) {
    const ssize_t na = read_piece(a, pa, kPiece);
    const ssize_t nb = read_piece(b, pb, kPiece);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(pa, pb, static_cast<size_t>(na)) != 0) return false;
  }
}

}  // namespace

bool files_identical(const std::string& a, const std::string& b, Fs& fs, FileInfo* a_seen) {
  FileInfo ia, ib;
  if (!fs.stat(a, ia) || !fs.stat(b, ib)) return false;
  if (!ia.is_regular() || !ib.is_regular() || ia.size != ib.size) return false;
  std::unique_ptr<Fd> fa, fb;
  FileInfo sa, sb;
  if (!open_regular(a, fa, sa) || !open_regular(b, fb, sb)) return false;
  if (a_seen) *a_seen = sa;
  if (!compare_content(fa->get(), fb->get())) return false;
  FileInfo after;
  return file_info_of(fa->get(), after) && after.same_version(sa);
}

namespace {

// The longest start of `s` of at most `bytes` bytes that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string free_name(Fs& fs, const std::string& folder, std::string_view name) {
  const NameParts parts = split_name(name);
  std::string dotted;
  if (parts.extension) {
    dotted = ".";
    dotted += *parts.extension;
  }
  FileInfo info;
  for (unsigned long long n = 1;; ++n) {
    std::string number = "_" + std::to_string(n);
    // A name at the length limit has its stem shortened, so the numbered name still fits; the
    // extension is cut only when it leaves no room for any stem.
    std::string_view suffix = dotted;
    if (number.size() + suffix.size() > kMaxNameBytes)
      suffix = utf8_prefix(suffix, kMaxNameBytes - number.size());
    std::string candidate(utf8_prefix(parts.stem, kMaxNameBytes - number.size() - suffix.size()));
    candidate += number;
    candidate += suffix;
    std::string path = join_path(folder, candidate);
    if (!fs.lstat(path, info)) return path;
  }
}

namespace {

PlaceResult copy_failure(Status failure) {
  const auto kind = failure.code() == kSourceChanged ? PlaceResult::Kind::source_changed
                                                     : PlaceResult::Kind::copy_failed;
  return {kind, std::move(failure)};
}

// Gives the complete copy `tmp` the name `to`. A regular file there is swapped out rather than
// replaced: it is left under `tmp` in `*previous` for the caller to settle, or, without
// `previous`, removed at once.
Status take_name(Fs& fs, const std::string& tmp, const std::string& to, std::string* previous) {
  FileInfo there;
  if (fs.lstat(to, there) && there.is_regular()) {
    Status swapped = fs.exchange(tmp, to);
    if (swapped) {
      if (previous) *previous = tmp;
      else (void)fs.remove(tmp);
      return swapped;
    }
    // Gone meanwhile, or a file system that cannot swap: a plain replacing rename.
    const int e = swapped.code();
    if (e != ENOENT && e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return swapped;
  }
  return fs.rename_replace(tmp, to);
}

PlaceResult copy_seen(Fs& fs, const std::string& from, const std::string& to, Replace r,
                      FileInfo& seen, std::string* previous) {
  if (r == Replace::no) {
    Status copied = fs.copy_file(from, to, &seen);
    if (copied.code() == EEXIST) return {PlaceResult::Kind::name_taken, std::move(copied)};
    if (!copied) return copy_failure(std::move(copied));
    return {PlaceResult::Kind::copied, {}};
  }
  // A complete copy under a temporary name, then one rename over the old file.
  const std::string folder = parent_folder(to);
  std::string tmp;
  Status copied;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = join_path(folder, temporary_name());
    copied = fs.copy_file(from, tmp, &seen);
    if (copied.code() != EEXIST) break;
  }
  if (!copied) return copy_failure(std::move(copied));
  if (Status named = take_name(fs, tmp, to, previous); !named) {
    (void)fs.remove(tmp);
    return {PlaceResult::Kind::copy_failed, std::move(named)};
  }
  return {PlaceResult::Kind::copied, {}};
}

}  // namespace

PlaceResult copy_into_place(Fs& fs, const std::string& from, const std::string& to, Replace r) {
  FileInfo seen;
  return copy_seen(fs, from, to, r, seen, nullptr);
}

PlaceResult move_into_place(Fs& fs, const std::string& from, const std::string& to, Replace r) {
  Status renamed = r == Replace::yes ? fs.rename_replace(from, to) : fs.rename_noreplace(from, to);
  if (renamed) return {PlaceResult::Kind::renamed, {}};
  if (renamed.code() == EEXIST && r == Replace::no)
    return {PlaceResult::Kind::name_taken, std::move(renamed)};
  // Any other failure (another file system, most often) falls back to a copy. A file it
  // replaces is kept aside until the source is gone, so that it can come back.
  FileInfo seen;
  std::string previous;
  const PlaceResult copied = copy_seen(fs, from, to, r, seen, &previous);
  if (!copied.done()) return copied;
  // The copy checked its source when it ended; a newer version may have come since.
  Status removed = fs.remove(from, &seen);
  if (removed.code() == kSourceChanged) {
    if (previous.empty() || !fs.rename_replace(previous, to)) (void)fs.remove(to);
    return {PlaceResult::Kind::source_changed, std::move(removed)};
  }
  if (!previous.empty()) (void)fs.remove(previous);
  if (!removed) return {PlaceResult::Kind::remove_failed, std::move(removed)};
  return copied;
}

}  // namespace harbix::archive
