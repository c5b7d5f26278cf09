#include "archive/archive_queries.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// The failure of a log that open_data_file refused with `code`: one that is not the user's own
// regular file. Success for every other code (a missing log, say, which has no entries).
Status unusable_log(int code) {
  if (code == kNotRegularFile || code == EISDIR)
    return fail(texts::kReadLogFailed, texts::kLogNotRegular);
  if (code == kNotOwnFile) return fail(texts::kReadLogFailed, texts::kLogNotOwn);
  return {};
}

bool is_entry_line(std::string_view line, ArchiveEntry& out) {
  return line.size() <= kMaxLineBytes && read_entry_line(line, out);
}

struct LogText {
  std::string text;
  std::vector<std::string_view> lines;
};

// The whole log, split into lines, for undo; the user's text on failure.
Result<LogText> read_log(Archive& archive) {
  LogText log;
  Status read = archive.fs().read_file(archive.log_path(), log.text, kMaxLogBytes);
  if (Status unusable = unusable_log(read.code()); !unusable)
    return std::move(unusable).take_error();
  if (!read) return fail(texts::kReadLogFailed, read.error());
  log.lines = split_lines(log.text);
  return log;
}

// The first line, in file order, that holds the entry `id`.
std::optional<size_t> find_entry(const std::vector<std::string_view>& lines, const std::string& id,
                                 ArchiveEntry& entry) {
  for (size_t at = 0; at < lines.size(); ++at) {
    if (is_entry_line(lines[at], entry) && entry.id == id) return at;
  }
  return std::nullopt;
}

}  // namespace

json::Value ArchiveStats::to_json() const { return json::write_value(*this); }

Status for_each_archive_entry(const std::string& path,
                              const std::function<void(ArchiveEntry&&)>& visit) {
  int fd = -1;
  if (const int e = open_data_file(path, O_RDONLY, fd)) return unusable_log(e);
  ArchiveEntry entry;  // one record read again for every line
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kMaxLineBytes && read_entry_line(line, entry)) visit(std::move(entry));
  };
  // 64 KiB: few reads, and still small next to the log.
  constexpr std::size_t kBuffer = 65536;
  const auto buffer = std::make_unique<char[]>(kBuffer);
  std::string pending;
  // The line at hand is longer than any entry: the rest of it is not kept.
  bool too_long = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer.get(), static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      if (too_long) {
        too_long = false;
      } else if (pending.empty()) {
        take_line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        take_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    if (too_long) continue;
    if (pending.size() + chunk.size() > kMaxLineBytes + 1) {
      too_long = true;
      pending.clear();
      pending.shrink_to_fit();
      continue;
    }
    pending.append(chunk);
  }
  ::close(fd);
  // A last line without its line break counts; "\r" is only removed before a "\n".
  if (!too_long && !pending.empty() && pending.size() <= kMaxLineBytes &&
      read_entry_line(pending, entry))
    visit(std::move(entry));
  return {};
}

std::vector<ArchiveEntry> read_archive_entries(const std::string& path) {
  std::vector<ArchiveEntry> entries;
  (void)for_each_archive_entry(path, [&](ArchiveEntry&& e) { entries.push_back(std::move(e)); });
  return entries;
}

bool is_today_watch_entry(const ArchiveEntry& entry, std::int64_t today) {
  return entry.source == "watch" && utc_day(entry.ts) == today;
}

Result<std::vector<ArchiveEntry>> get_archive_history(const Archive& archive,
                                                      std::optional<std::uint64_t> limit) {
  const std::uint64_t n = limit.value_or(50);
  std::vector<ArchiveEntry> entries;
  if (n == 0) return entries;
  int fd = -1;
  struct stat st {};
  if (const int e = open_data_file(archive.log_path(), O_RDONLY, fd, &st)) {
    if (Status unusable = unusable_log(e); !unusable) return std::move(unusable).take_error();
    return entries;
  }
  // Read from the last line back, so only as many lines are read, and held, as the answer
  // needs; the lines appended after the look at its length are not this answer's. What a
  // failed read left counts, as in the forward walk.
  ArchiveEntry entry;
  (void)for_each_line_backward(fd, static_cast<std::uint64_t>(st.st_size),
                               [&](const LogLine& line) {
                                 if (!line.too_long && read_entry_line(line.text, entry))
                                   entries.push_back(std::move(entry));
                                 return entries.size() < n;
                               });
  ::close(fd);
  return entries;
}

Result<ArchiveStats> get_archive_stats(const Archive& archive) {
  const std::int64_t day = today(archive.clock());
  ArchiveStats stats;
  Status read = for_each_archive_entry(archive.log_path(), [&](ArchiveEntry&& e) {
    ++stats.total_count;
    stats.total_bytes = saturating_add(stats.total_bytes, e.size);
    if (utc_day(e.ts) == day) ++stats.today_count;
    if (e.reverted) ++stats.reverted_count;
  });
  if (!read) return std::move(read).take_error();
  return stats;
}

Result<std::vector<ArchiveEntry>> get_today_watch_entries(const Archive& archive) {
  const std::int64_t day = today(archive.clock());
  std::vector<ArchiveEntry> entries;
  Status read = for_each_archive_entry(archive.log_path(), [&](ArchiveEntry&& e) {
    if (is_today_watch_entry(e, day)) entries.push_back(std::move(e));
  });
  if (!read) return std::move(read).take_error();
  return entries;
}

Status undo_archive(Archive& archive, const std::string& id) {
  Fs& fs = archive.fs();
  RestoredMarks& restored = archive.restored();
  const std::lock_guard one_at_a_time(archive.undo_mutex());
  ArchiveEntry entry;
  {
    const LogLock lock(archive, false);
    // A read without the other process's lock could see a rewrite half done.
    if (!lock.held()) return fail(texts::kReadLogFailed, lock.waited_out().error());
    Result<LogText> log = read_log(archive);
    if (!log) return std::move(log).take_error();
    const std::optional<size_t> at = find_entry(log->lines, id, entry);
    if (!at) return fail(std::string(texts::kEntryNotFound));
  }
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

  // The log as it is now, with what was appended or cut meanwhile: the lock is waited for as
  // long as it takes (the file is back already), unless the program quits.
  const LogLock lock(archive, false, std::chrono::steady_clock::time_point::max());
  if (!lock.held()) return fail(texts::kWriteBackFailed, lock.waited_out().error());
  Result<LogText> log = read_log(archive);
  if (!log) return fail(texts::kWriteBackFailed, log.error());
  // The same entry, whole: a line before it may have been cut since, and ids repeat.
  size_t at = 0;
  ArchiveEntry seen;
  while (at < log->lines.size() && !(is_entry_line(log->lines[at], seen) && seen == entry)) ++at;
  // Cut from the log meanwhile: nothing is left to mark.
  if (at == log->lines.size()) return {};
  entry.reverted = true;
  std::string rewritten;
  rewritten.reserve(log->text.size() + 8);
  for (size_t i = 0; i < log->lines.size(); ++i) {
    if (i == at) rewritten += write_entry_line(entry);
    else rewritten += log->lines[i];
    rewritten += '\n';
  }
  if (Status written = fs.replace_file(archive.log_path(), rewritten); !written)
    return fail(texts::kWriteBackFailed, written.error());
  archive.log_tally().counted = false;
  return {};
}

}  // namespace harbix::archive
