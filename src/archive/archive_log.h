// The archive log: one compact JSON line per filing in the data folder's archive.log.jsonl, the
// line writer and strict line reader, and the append with its trim. The log's path and lock are
// the Archive's (archive/archive.h); the queries and undo are in archive/archive_queries.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/result.h"

namespace harbix::archive {

// An instant in UTC. Seconds and nanoseconds apart, so every year 0000-9999 fits.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

Timestamp to_timestamp(std::chrono::system_clock::time_point t);
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": no fraction at a whole second, else the
// shortest of 3, 6 or 9 digits that is exact.
std::string format_timestamp(Timestamp t);
// RFC 3339 date and time; an offset other than Z is converted to UTC. Nothing when malformed
// or when the instant falls outside the years 0000-9999 in UTC.
std::optional<Timestamp> parse_timestamp(std::string_view text);
// "YYYY-MM-DD" of the UTC date.
std::string utc_date_text(Timestamp t);
// The UTC date as days since 1970-01-01: equal exactly when utc_date_text is.
std::int64_t utc_day(Timestamp t);

struct ArchiveEntry {
  std::string id;
  Timestamp ts;
  std::string src;
  std::string dest;
  std::uint64_t size = 0;
  std::string action;  // "move", "copy" or "dedup"
  std::string source;  // "zone" or "watch"
  bool reverted = false;

  // Keys in field order (the record's table): id, ts, src, dest, size, action, source, reverted.
  json::Value to_json() const;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// The entry's one-line JSON text, without the line break.
std::string write_entry_line(const ArchiveEntry& entry);
// Strict reading of one line: an object (or an array of the field values in field order) with
// every field but `reverted` present, no field twice, exact types, unknown keys ignored.
// Anything else, bytes that are not UTF-8 included, is nothing.
std::optional<ArchiveEntry> read_entry_line(std::string_view line);
// The same into `out`, whose strings keep their room from line to line; false (and `out` of no
// use) for a line that is no entry.
bool read_entry_line(std::string_view line, ArchiveEntry& out);

// Lines as the log is split everywhere: a line ends at "\n" with a "\r" before it removed; a
// last line without "\n" counts; empty lines between others count; no lines in an empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// The entry id: milliseconds since the epoch, "-", six hex digits of the nanoseconds within
// the second of a second reading (masked to 24 bits; 0 before 1970).
std::string make_entry_id(std::chrono::system_clock::time_point millis_reading,
                          std::chrono::system_clock::time_point nanos_reading);

// The longest line any reader of the log holds in memory: far above an entry's longest (two
// paths, escaped). A longer line is no entry, and is passed over as unreadable lines are.
inline constexpr size_t kMaxLineBytes = 1 << 20;
// The most of the log that is read whole (undo); the trim keeps a log near 1,000,000 bytes.
inline constexpr std::uint64_t kMaxLogBytes = 64 << 20;

// One line of the log as for_each_line_backward hands it over.
struct LogLine {
  std::string_view text;    // without its "\n" (and a "\r" before it); empty when too long
  std::uint64_t start = 0;  // the offset of its first byte
  bool terminated = false;  // a "\n" ends it (only the last line may lack one)
  bool too_long = false;    // longer than kMaxLineBytes: its text is not held
};

// Walks the lines of the open file `fd`, of which only the first `length` bytes are looked at,
// from the last back to the first, split as split_lines splits them, through a small buffer:
// `visit` gets each line, and answers whether to go on. Only the line at hand is held, and of a
// line longer than kMaxLineBytes nothing. False on a read error (the lines visited before it
// stand).
using BackwardLineVisitor = std::function<bool(const LogLine& line)>;
bool for_each_line_backward(int fd, std::uint64_t length, const BackwardLineVisitor& visit);

// The trim: once the log has reached 1,000,000 bytes, it is cut to its last 2,000 lines, but only
// when it holds 500 lines more than that. A cut thus comes at most once per 500 appends however
// long the lines are, in whichever process they were appended; a log a cut left above the
// threshold is not cut again at every append.
inline constexpr std::uint64_t kTrimThresholdBytes = 1'000'000;
inline constexpr size_t kTrimKeepLines = 2000;
inline constexpr size_t kCutEvery = 500;

// The appends of one caller that files paths one after another: the log's locks are taken at the
// first append and kept until release(), so a run of filings takes them once and the log is
// looked at once per hold. Whatever it answers, the filing stands: callers pass a failure over.
// A record is never written to the log without its locks: when they cannot be had (another
// process keeps them past LogLock::kLogLockWait, or the program is quitting) it is set aside in
// the data folder (set_record_aside), as are the hold's later records, and the next append that
// holds the locks, or the next start, adds it. A log that is no regular file of the user's is
// not written to (nor through).
class ArchiveAppender {
 public:
  explicit ArchiveAppender(Archive& archive) : m_archive(archive) {}
  ArchiveAppender(const ArchiveAppender&) = delete;
  ArchiveAppender& operator=(const ArchiveAppender&) = delete;

  // Records one filing. `size`: the length of the file at `dest` when the caller has it (read
  // before a rename, which keeps it); else `dest` is measured.
  Status append(const std::string& src, const std::string& dest, std::string_view action,
                std::string_view source, std::optional<std::uint64_t> size = std::nullopt);
  // Lets the locks go; before anything that may take long (waiting for a file, a copy).
  void release() {
    m_lock.reset();
    m_left_as_written = false;
    m_aside = false;
  }

 private:
  Archive& m_archive;
  std::optional<LogLock> m_lock;
  // The log ends where this hold's last append left it.
  bool m_left_as_written = false;
  // The locks were waited for in vain: this hold's records go aside.
  bool m_aside = false;
};

// Records one filing, taking the archive's locks for it alone.
Status append_archive_entry(Archive& archive, const std::string& src, const std::string& dest,
                            std::string_view action, std::string_view source);

}  // namespace harbix::archive

namespace harbix::json {
template <>
struct RecordSchema<archive::ArchiveEntry> {
  static const Schema<archive::ArchiveEntry>& get();
};
}  // namespace harbix::json
