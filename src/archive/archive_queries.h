// What the pages ask of the archive log: the history newest first, four totals, today's
// filings by watch tasks, and undo. The log is read afresh on every call; "today" is the
// current UTC date.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_log.h"
#include "core/json/json.h"
#include "core/result.h"

namespace harbix::archive {

struct ArchiveStats {
  std::uint64_t total_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t today_count = 0;
  std::uint64_t reverted_count = 0;

  // Keys in field order: total_count, total_bytes, today_count, reverted_count.
  json::Value to_json() const;
  friend bool operator==(const ArchiveStats&, const ArchiveStats&) = default;
};

// Calls `visit` with every readable entry of the log at `path`, in file order, streaming it
// through a small buffer. Unreadable lines (torn, not UTF-8, longer than kMaxLineBytes, not an
// entry) are passed over; a log that cannot be opened has no entries; a read error ends the walk.
// Fails, with the user's text, only for a log that is no regular file of the user's (a link, a
// FIFO, another user's file), which is not read.
Status for_each_archive_entry(const std::string& path,
                              const std::function<void(ArchiveEntry&&)>& visit);
std::vector<ArchiveEntry> read_archive_entries(const std::string& path);

// `today` as utc_day gives it.
bool is_today_watch_entry(const ArchiveEntry& entry, std::int64_t today);

// The three queries fail only as for_each_archive_entry does.
// Newest first (the file's last line first), at most `limit` (50 when absent).
Result<std::vector<ArchiveEntry>> get_archive_history(const Archive& archive,
                                                      std::optional<std::uint64_t> limit);
Result<ArchiveStats> get_archive_stats(const Archive& archive);
// Entries of source "watch" whose ts falls on today's UTC date, in file order.
Result<std::vector<ArchiveEntry>> get_today_watch_entries(const Archive& archive);

// Puts the file of entry `id` back at its `src` and marks the entry reverted. Never replaces a
// file at `src`. The log's locks are held only to read the log and, once the file is back, to
// read it again and write it anew with that entry's line in the writer's form and every other
// line as it was: appends of other processes and threads go on during the file's move or copy.
// This process's undos run one at a time. Errors are the user's texts.
Status undo_archive(Archive& archive, const std::string& id);

}  // namespace harbix::archive
