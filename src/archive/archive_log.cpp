#include "archive/archive_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/data_dir.h"
#include "core/text.h"

namespace harbix::archive {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kBillion = 1'000'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::chrono::year_month_day civil(std::int64_t seconds) {
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{floor_div(seconds, kDay)}}};
}

// `value` (0 or more) in decimal, zero-padded to `width` digits.
void append_padded(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  int n = 0;
  do {
    buffer[sizeof buffer - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < width) buffer[sizeof buffer - 1 - n++] = '0';
  out.append(buffer + sizeof buffer - n, static_cast<size_t>(n));
}

// A cursor over the text of a timestamp; every read is exact or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : m_s(s) {}
  bool digits(size_t n, int& out) {
    if (m_i + n > m_s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = m_s[m_i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    m_i += n;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (m_i < m_s.size() && m_s[m_i] == c) {
      ++m_i;
      return true;
    }
    return false;
  }
  std::optional<char> peek() const {
    if (m_i < m_s.size()) return m_s[m_i];
    return std::nullopt;
  }
  void skip() { ++m_i; }
  bool at_end() const { return m_i == m_s.size(); }

 private:
  std::string_view m_s;
  size_t m_i = 0;
};

constexpr size_t kReadBuffer = 65536;
// Enough of the log's end to tell another writer's appends from a rewrite of what was counted.
constexpr size_t kTailBytes = 256;

bool read_at(int fd, std::uint64_t offset, size_t n, char* out) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::string tail_of(std::string_view text) {
  return std::string(text.substr(text.size() - std::min(text.size(), kTailBytes)));
}

// The log open for reading (only a regular file of the user's), closed on every path.
class ReadableLog {
 public:
  explicit ReadableLog(const std::string& path) { (void)open_data_file(path, O_RDONLY, m_fd); }
  ~ReadableLog() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ReadableLog(const ReadableLog&) = delete;
  ReadableLog& operator=(const ReadableLog&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Whether the tally still describes the start of the log (its tail is where it was) and, when
// so, the lines other writers appended between its end and `end` added to it.
bool count_lines_added(const std::string& log, LogTally& tally, std::uint64_t end) {
  const ReadableLog in(log);
  if (in.fd() < 0) return false;
  std::string seen(tally.tail.size(), '\0');
  if (!read_at(in.fd(), tally.size - seen.size(), seen.size(), seen.data()) || seen != tally.tail)
    return false;
  const auto buffer = std::make_unique<char[]>(kReadBuffer);
  std::uint64_t lines = 0;
  char last = '\n';
  for (std::uint64_t at = tally.size; at < end;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(kReadBuffer, end - at));
    if (!read_at(in.fd(), at, n, buffer.get())) return false;
    lines += static_cast<std::uint64_t>(std::count(buffer.get(), buffer.get() + n, '\n'));
    last = buffer[n - 1];
    at += n;
  }
  // A line torn by a crash, which the append closed before its own.
  if (last != '\n') ++lines;
  tally.lines += lines;
  return true;
}

// Counts the log's lines from its end, as far as a cut needs, and cuts it when it holds
// kTrimKeepLines + kCutEvery lines. Afterwards the tally describes the log when it could be read
// to its start or was cut.
void look_and_cut(Fs& fs, const std::string& log, LogTally& tally) {
  tally.counted = false;
  const ReadableLog in(log);
  struct stat st {};
  if (in.fd() < 0 || ::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t lines = 0, keep_from = 0, next_start = length;
  // Whether each line kept ends in a bare "\n", as every append leaves it: then the cut is a copy
  // of the log's last bytes. A line too long to hold is copied as it is, its line break too.
  bool verbatim = true;
  if (!for_each_line_backward(in.fd(), length, [&](const LogLine& line) {
        if (++lines <= kTrimKeepLines &&
            (!line.terminated ||
             (!line.too_long && next_start - line.start != line.text.size() + 1)))
          verbatim = false;
        next_start = line.start;
        if (lines == kTrimKeepLines) keep_from = line.start;
        return lines < kTrimKeepLines + kCutEvery;
      }))
    return;
  if (lines < kTrimKeepLines + kCutEvery) {
    // Read to its start: counted, when it ends in a line break as every append leaves it.
    std::string tail(static_cast<size_t>(std::min<std::uint64_t>(length, kTailBytes)), '\0');
    if (length == 0 || !read_at(in.fd(), length - tail.size(), tail.size(), tail.data()) ||
        tail.back() != '\n')
      return;
    tally = {true,
             static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino),
             length,
             lines,
             std::move(tail)};
    return;
  }
  if (verbatim) {
    const std::uint64_t kept = length - keep_from;
    std::string tail(static_cast<size_t>(std::min<std::uint64_t>(kept, kTailBytes)), '\0');
    if (!read_at(in.fd(), length - tail.size(), tail.size(), tail.data()) ||
        !fs.replace_file_from(log, in.fd(), keep_from, kept))
      return;
    FileInfo info;
    if (!fs.stat(log, info)) return;
    tally = {true, info.device, info.inode, kept, kTrimKeepLines, std::move(tail)};
    return;
  }
  // The lines kept are copied as they are, without reading them as entries; only a "\r" before a
  // line's "\n" is lost, and the last line gets its "\n". Not beyond what may be held at once.
  if (length - keep_from > kMaxLogBytes) return;
  std::string text(static_cast<size_t>(length - keep_from), '\0');
  if (!read_at(in.fd(), keep_from, text.size(), text.data())) return;
  std::string kept;
  kept.reserve(text.size() + 1);
  for (const std::string_view line : split_lines(text)) {
    kept += line;
    kept += '\n';
  }
  if (!fs.replace_file(log, kept)) return;
  FileInfo info;
  if (!fs.stat(log, info)) return;
  tally = {true, info.device, info.inode, kept.size(), kTrimKeepLines, tail_of(kept)};
}

// After an append of `line` that went as `at` says: the tally brought up to date, then the trim,
// which reads the log only when the tally cannot say whether a cut is due, or when it is. True
// when the log ends where the append left it.
bool after_append(Archive& archive, const Status& appended, const AppendedAt& at,
                  std::string_view line) {
  LogTally& tally = archive.log_tally();
  const std::string& log = archive.log_path();
  std::uint64_t length = at.after;
  if (!appended) {
    tally.counted = false;
    // The trim is considered after a failed append too.
    FileInfo info;
    if (!archive.fs().stat(log, info)) return false;
    length = info.size;
  } else if (tally.counted && at.device == tally.device && at.inode == tally.inode &&
             at.before >= tally.size &&
             (at.before == tally.size || count_lines_added(log, tally, at.before))) {
    ++tally.lines;
    tally.size = at.after;
    tally.tail = tail_of(line);
  } else {
    // Another file in the log's place (another process's cut or undo, or the first append
    // here), or what was counted is written over.
    tally.counted = false;
  }
  if (length < kTrimThresholdBytes) return appended.ok();
  if (tally.counted && tally.lines < kTrimKeepLines + kCutEvery) return true;
  look_and_cut(archive.fs(), log, tally);
  return appended.ok() && tally.counted && tally.inode == at.inode;
}

}  // namespace

Timestamp to_timestamp(std::chrono::system_clock::time_point t) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t s = floor_div(ns, kBillion);
  return {s, static_cast<std::uint32_t>(ns - s * kBillion)};
}

std::string format_timestamp(Timestamp t) {
  const auto ymd = civil(t.seconds);
  const std::int64_t sod = t.seconds - floor_div(t.seconds, kDay) * kDay;
  std::string out;
  out.reserve(30);
  append_padded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, sod / 3600, 2);
  out += ':';
  append_padded(out, sod / 60 % 60, 2);
  out += ':';
  append_padded(out, sod % 60, 2);
  if (t.nanos != 0) {
    out += '.';
    if (t.nanos % 1'000'000 == 0) append_padded(out, t.nanos / 1'000'000, 3);
    else if (t.nanos % 1000 == 0) append_padded(out, t.nanos / 1000, 6);
    else append_padded(out, t.nanos, 9);
  }
  out += 'Z';
  return out;
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  Scanner s(text);
  int year, month, day, hour, minute, second;
  if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') ||
      !s.digits(2, day))
    return std::nullopt;
  if (!(s.literal('T') || s.literal('t') || s.literal(' '))) return std::nullopt;
  if (!s.digits(2, hour) || !s.literal(':') || !s.digits(2, minute) || !s.literal(':') ||
      !s.digits(2, second))
    return std::nullopt;
  std::uint32_t nanos = 0;
  if (s.literal('.')) {
    int digit;
    int count = 0;
    while (s.digits(1, digit)) {
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (!(s.literal('Z') || s.literal('z'))) {
    const auto sign = s.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    s.skip();
    int oh, om;
    if (!s.digits(2, oh) || !s.literal(':') || !s.digits(2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (sign == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  }
  if (!s.at_end()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days{ymd}.time_since_epoch().count();
  const Timestamp t{days * kDay + hour * 3600 + minute * 60 + second - offset, nanos};
  const int utc_year = static_cast<int>(civil(t.seconds).year());
  if (utc_year < 0 || utc_year > 9999) return std::nullopt;
  return t;
}

std::string utc_date_text(Timestamp t) { return format_timestamp({t.seconds, 0}).substr(0, 10); }

std::int64_t utc_day(Timestamp t) { return floor_div(t.seconds, kDay); }

json::Value ArchiveEntry::to_json() const { return json::write_value(*this); }

// Written straight as text, a line per filing, without a value tree between: the same text as
// json::write_compact(e.to_json()), keys in the record table's order.
std::string write_entry_line(const ArchiveEntry& e) {
  std::string out;
  out.reserve(e.id.size() + e.src.size() + e.dest.size() + e.action.size() + e.source.size() + 140);
  out += "{\"id\":";
  json::append_string(out, e.id);
  out += ",\"ts\":\"";
  out += format_timestamp(e.ts);  // digits and punctuation: nothing to escape
  out += "\",\"src\":";
  json::append_string(out, e.src);
  out += ",\"dest\":";
  json::append_string(out, e.dest);
  out += ",\"size\":";
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, e.size).ptr);
  out += ",\"action\":";
  json::append_string(out, e.action);
  out += ",\"source\":";
  json::append_string(out, e.source);
  out += e.reverted ? ",\"reverted\":true}" : ",\"reverted\":false}";
  return out;
}

bool read_entry_line(std::string_view line, ArchiveEntry& out) {
  json::TextReader r(line);
  return json::Kind<ArchiveEntry>::text(r, out) && r.end();
}

std::optional<ArchiveEntry> read_entry_line(std::string_view line) {
  ArchiveEntry entry;
  if (!read_entry_line(line, entry)) return std::nullopt;
  return entry;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string make_entry_id(std::chrono::system_clock::time_point millis_reading,
                          std::chrono::system_clock::time_point nanos_reading) {
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              millis_reading.time_since_epoch())
                              .count();
  const auto since = nanos_reading.time_since_epoch();
  std::uint32_t masked = 0;
  if (since.count() >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    masked = static_cast<std::uint32_t>(ns % kBillion) & 0xFFFFFFu;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char text[32];
  char* end = std::to_chars(text, text + 24, ms).ptr;
  *end++ = '-';
  for (int shift = 20; shift >= 0; shift -= 4) *end++ = kHex[(masked >> shift) & 0xFu];
  return std::string(text, end);
}

bool for_each_line_backward(int fd, std::uint64_t length, const BackwardLineVisitor& visit) {
  const auto buffer = std::make_unique<char[]>(kReadBuffer);
  // The line at hand: its parts that lay in buffers read before (later in the file), the last
  // part first, their length, and whether a "\n" ends it. A line found too long keeps no parts.
  std::vector<std::string> later;
  std::uint64_t later_bytes = 0;
  bool terminated = false;
  std::string joined;
  const auto emit = [&](std::string_view first_part, std::uint64_t start) {
    LogLine line{first_part, start, terminated, later_bytes + first_part.size() > kMaxLineBytes};
    if (line.too_long) {
      line.text = {};
    } else if (!later.empty()) {
      joined.assign(first_part);
      for (auto it = later.rbegin(); it != later.rend(); ++it) joined += *it;
      line.text = joined;
    }
    const bool empty = later_bytes + first_part.size() == 0;
    later.clear();
    later_bytes = 0;
    // Nothing after the last "\n" is no line.
    if (!terminated && empty) return true;
    if (terminated && !line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    return visit(line);
  };
  for (std::uint64_t pos = length; pos > 0;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(kReadBuffer, pos));
    pos -= n;
    if (!read_at(fd, pos, n, buffer.get())) return false;
    size_t end = n;
    while (end > 0) {
      const void* found = ::memrchr(buffer.get(), '\n', end);
      if (!found) break;
      const size_t nl = static_cast<size_t>(static_cast<const char*>(found) - buffer.get());
      if (!emit(std::string_view(buffer.get() + nl + 1, end - nl - 1), pos + nl + 1)) return true;
      terminated = true;
      end = nl;
    }
    if (end > 0) {
      // Beyond the bound only the count goes on.
      if (later_bytes + end <= kMaxLineBytes) later.emplace_back(buffer.get(), end);
      else later.clear();
      later_bytes += end;
    }
  }
  if (terminated || later_bytes > 0) (void)emit({}, 0);
  return true;
}

Status ArchiveAppender::append(const std::string& src, const std::string& dest,
                               std::string_view action, std::string_view source,
                               std::optional<std::uint64_t> size) {
  try {
    Fs& fs = m_archive.fs();
    Clock& clock = m_archive.clock();
    const std::string& log = m_archive.log_path();
    ArchiveEntry entry;
    FileInfo info;
    entry.size = size ? *size : fs.stat(dest, info) ? info.size : 0;
    const auto first = clock.now();
    const auto second = clock.now();
    entry.id = make_entry_id(first, second);
    entry.ts = to_timestamp(clock.now());
    entry.src = text::to_utf8_lossy(src);
    entry.dest = text::to_utf8_lossy(dest);
    entry.action = action;
    entry.source = source;
    std::string line = write_entry_line(entry);
    line += '\n';

    // The data folder is made on the first append (and again if it was removed). Without the
    // locks the record goes aside: the file has been placed already, and a filing is recorded or
    // not done at all.
    if (!m_aside && !m_lock) {
      m_lock.emplace(m_archive, true);
      if (!m_lock->held()) {
        m_lock.reset();
        m_aside = true;
      }
    }
    if (m_aside) return set_record_aside(m_archive, line);
    if (m_archive.records_aside()) {
      (void)add_records_set_aside(m_archive);
      m_left_as_written = false;
    }
    AppendedAt at;
    Status appended = fs.append_file(log, line, &at, m_left_as_written);
    if (appended.code() == ENOENT && ensure_data_dir(m_archive.data_dir()).ok())
      appended = fs.append_file(log, line, &at);
    m_left_as_written = after_append(m_archive, appended, at, line);
    return appended;
  } catch (const std::exception& e) {
    return fail(e.what());  // out of memory
  }
}

Status append_archive_entry(Archive& archive, const std::string& src, const std::string& dest,
                            std::string_view action, std::string_view source) {
  ArchiveAppender appender(archive);
  return appender.append(src, dest, action, source);
}

}  // namespace harbix::archive

namespace harbix::json {

namespace {

// A timestamp is a string in RFC 3339 form; written in the log's own form.
struct TimestampKind {
  static bool text(TextReader& r, archive::Timestamp& out) {
    thread_local std::string s;  // read again for every line: its room is kept
    if (!Kind<std::string>::text(r, s)) return false;
    const auto ts = archive::parse_timestamp(s);
    if (!ts) return r.fail_message("invalid timestamp");
    out = *ts;
    return true;
  }
  static bool value(const Value& v, archive::Timestamp& out, std::string& error) {
    std::string s;
    if (!Kind<std::string>::value(v, s, error)) return false;
    const auto ts = archive::parse_timestamp(s);
    if (!ts) return (error = "invalid timestamp"), false;
    out = *ts;
    return true;
  }
  static Value to_value(archive::Timestamp t) {
    return Value::string(archive::format_timestamp(t));
  }
};

}  // namespace

const Schema<archive::ArchiveEntry>& RecordSchema<archive::ArchiveEntry>::get() {
  using archive::ArchiveEntry;
  static const Field<ArchiveEntry> fields[] = {
      field<&ArchiveEntry::id>("id", kRequired),
      field<&ArchiveEntry::ts, TimestampKind>("ts", kRequired),
      field<&ArchiveEntry::src>("src", kRequired),
      field<&ArchiveEntry::dest>("dest", kRequired),
      field<&ArchiveEntry::size, Count>("size", kRequired),
      field<&ArchiveEntry::action>("action", kRequired),
      field<&ArchiveEntry::source>("source", kRequired),
      field<&ArchiveEntry::reverted>("reverted", kDefaulted),
  };
  // A log line is checked as strictly as a whole-text parse checks it, unknown keys included.
  static const Schema<ArchiveEntry> schema{"ArchiveEntry", fields, [] { return ArchiveEntry{}; },
                                           UnknownValues::parsed};
  return schema;
}

}  // namespace harbix::json
