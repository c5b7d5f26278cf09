#include "archive/archive_queries.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/file_ops.h"
#include "archive/texts.h"
#include "core/json/record.h"

// The statistics' table; it is only written.
namespace harbix::json {

template <>
struct RecordSchema<archive::ArchiveStats> {
  static const Schema<archive::ArchiveStats>& get() {
    using archive::ArchiveStats;
    static const Field<ArchiveStats> fields[] = {
        field<&ArchiveStats::total_count, Count>("total_count", kRequired),
        field<&ArchiveStats::total_bytes, Count>("total_bytes", kRequired),
        field<&ArchiveStats::today_count, Count>("today_count", kRequired),
        field<&ArchiveStats::reverted_count, Count>("reverted_count", kRequired),
    };
    static const Schema<ArchiveStats> schema{"ArchiveStats", fields, [] { return ArchiveStats{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::archive {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? UINT64_MAX : a + b;
}


std::int64_t today(Clock& clock) { return utc_day(to_timestamp(clock.now())); }

}  // namespace

json::Value ArchiveStats::to_json() const { return json::write_value(*this); }

void for_each_archive_entry(const std::string& path,
                            const std::function<void(ArchiveEntry&&)>& visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  ArchiveEntry entry;  // one record read again for every line
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (read_entry_line(line, entry)) visit(std::move(entry));
  };
  // 64 KiB: few reads, and still small next to the log.
  constexpr std::size_t kBuffer = 65536;
  const auto buffer = std::make_unique<char[]>(kBuffer);
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer.get(), static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      if (pending.empty()) {
        take_line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        take_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  ::close(fd);
  // A last line without its line break counts; "\r" is only removed before a "\n".
  if (!pending.empty() && read_entry_line(pending, entry)) visit(std::move(entry));
}

std::vector<ArchiveEntry> read_archive_entries(const std::string& path) {
  std::vector<ArchiveEntry> entries;
  for_each_archive_entry(path, [&](ArchiveEntry&& e) { entries.push_back(std::move(e)); });
  return entries;
}

bool is_today_watch_entry(const ArchiveEntry& entry, std::int64_t today) {
  return entry.source == "watch" && utc_day(entry.ts) == today;
}

std::vector<ArchiveEntry> get_archive_history(const Archive& archive,
                                              std::optional<std::uint64_t> limit) {
  const std::uint64_t n = limit.value_or(50);
  std::vector<ArchiveEntry> entries;
  if (n == 0) return entries;
  const int fd = ::open(archive.log_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return entries;
  // Read from the last line back, so only as many lines are read, and held, as the answer
  // needs; the lines appended after the look at its length are not this answer's. What a
  // failed read left counts, as in the forward walk.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ArchiveEntry entry;
    (void)for_each_line_backward(fd, static_cast<std::uint64_t>(st.st_size),
                                 [&](std::string_view line, std::uint64_t) {
                                   if (read_entry_line(line, entry))
                                     entries.push_back(std::move(entry));
                                   return entries.size() < n;
                                 });
  }
  ::close(fd);
  return entries;
}

ArchiveStats get_archive_stats(const Archive& archive) {
  const std::int64_t day = today(archive.clock());
  ArchiveStats stats;
  for_each_archive_entry(archive.log_path(), [&](ArchiveEntry&& e) {
    ++stats.total_count;
    stats.total_bytes = saturating_add(stats.total_bytes, e.size);
    if (utc_day(e.ts) == day) ++stats.today_count;
    if (e.reverted) ++stats.reverted_count;
  });
  return stats;
}

std::vector<ArchiveEntry> get_today_watch_entries(const Archive& archive) {
  const std::int64_t day = today(archive.clock());
  std::vector<ArchiveEntry> entries;
  for_each_archive_entry(archive.log_path(), [&](ArchiveEntry&& e) {
    if (is_today_watch_entry(e, day)) entries.push_back(std::move(e));
  });
  return entries;
}

Status undo_archive(Archive& archive, const std::string& id) {
  Fs& fs = archive.fs();
  RestoredMarks& restored = archive.restored();
  const LogLock lock(archive, false);
  // A rewrite without the other process's lock could drop what it writes meanwhile.
  if (const Status& out = lock.waited_out(); !out) return fail(texts::kReadLogFailed, out.error());
  const std::string& log = archive.log_path();
  std::string text;
  if (Status read = fs.read_file(log, text); !read)
    return fail(texts::kReadLogFailed, read.error());

  // The rewrite writes only the undone entry's line anew and carries every other line over as
  // it is, as the trim does: lines this reader cannot read (not UTF-8, say) are not lost.
  const std::vector<std::string_view> lines = split_lines(text);
  ArchiveEntry entry;
  size_t at = 0;
  while (at < lines.size() && !(read_entry_line(lines[at], entry) && entry.id == id)) ++at;
  if (at == lines.size()) return fail(std::string(texts::kEntryNotFound));
  if (entry.reverted) return fail(std::string(texts::kAlreadyReverted));
  if (entry.action == "dedup") return fail(std::string(texts::kDedupNeedsNoUndo));
  FileInfo info;
  if (!fs.stat(entry.dest, info)) return fail(std::string(texts::kArchivedFileMissing));
  if (fs.lstat(entry.src, info)) return fail(std::string(texts::kSourcePathTaken));
  if (Status made = fs.create_directories(parent_folder(entry.src)); !made)
    return fail(texts::kCreateSourceFolderFailed, made.error());

  // Marked before the file appears, so a watcher of that folder never files it again.
  restored.mark(entry.src);
  const PlaceResult moved = move_into_place(fs, entry.dest, entry.src, Replace::no);
  switch (moved.kind) {
    case PlaceResult::Kind::renamed:
    case PlaceResult::Kind::copied: restored.mark(entry.src); break;
    case PlaceResult::Kind::name_taken:
      restored.unmark(entry.src);
      return fail(std::string(texts::kSourcePathTaken));
    case PlaceResult::Kind::copy_failed:
      restored.unmark(entry.src);
      return fail(texts::kRestoreCopyFailed, moved.failure.error());
    case PlaceResult::Kind::source_changed:
      restored.unmark(entry.src);
      return fail(texts::kRestoreCopyFailed, texts::kSourceChangedWhileCopied);
    case PlaceResult::Kind::remove_failed:
      return fail(texts::kRemoveArchivedFailed, moved.failure.error());
  }

  entry.reverted = true;
  std::string rewritten;
  rewritten.reserve(text.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == at) rewritten += write_entry_line(entry);
    else rewritten += lines[i];
    rewritten += '\n';
  }
  if (Status written = fs.replace_file(log, rewritten); !written)
    return fail(texts::kWriteBackFailed, written.error());
  return {};
}

}  // namespace harbix::archive
