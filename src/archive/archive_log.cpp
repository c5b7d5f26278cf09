#include "archive/archive_log.h"

#include <array>
#include <cerrno>
#include <cstdio>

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

// `size` is the log's length measured after the append; nothing when it was not written.
void trim_log(Fs& fs, const std::string& log, std::uint64_t size, bool measured) {
  FileInfo info;
  if (!measured) {
    if (!fs.stat(log, info)) return;
    size = info.size;
  }
  if (size < kTrimThresholdBytes) return;
  std::string text;
  if (!fs.read_file(log, text)) return;
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() <= kTrimKeepLines) return;
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = lines.size() - kTrimKeepLines; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  (void)fs.replace_file(log, kept);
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

std::string write_entry_line(const ArchiveEntry& e) { return json::write_compact(e.to_json()); }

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
  char hex[8];
  std::snprintf(hex, sizeof hex, "%06x", masked);
  return std::to_string(ms) + "-" + hex;
}

Status append_archive_entry(Archive& archive, const std::string& src, const std::string& dest,
                            std::string_view action, std::string_view source) {
  try {
    Fs& fs = archive.fs();
    Clock& clock = archive.clock();
    const std::string& log = archive.log_path();
    ArchiveEntry entry;
    FileInfo info;
    entry.size = fs.stat(dest, info) ? info.size : 0;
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

    // The data folder is made on the first append (and again if it was removed). A lock that
    // another process keeps past the wait, or a quit, does not stop the line: the file has been
    // placed already, and a filing is recorded or not done at all.
    const LogLock lock(archive, true);
    std::uint64_t size = 0;
    Status appended = fs.append_file(log, line, &size);
    if (appended.code() == ENOENT && ensure_data_dir(archive.data_dir()).ok())
      appended = fs.append_file(log, line, &size);
    // The trim is considered after a failed append too.
    trim_log(fs, log, size, appended && size > 0);
    return appended;
  } catch (const std::exception& e) {
    return fail(e.what());  // out of memory
  }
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
  static Value to_value(archive::Timestamp t) { return Value::string(archive::format_timestamp(t)); }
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
