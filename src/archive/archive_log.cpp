#include "archive/archive_log.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "core/data_dir.h"
#include "core/text.h"

namespace harbix::archive {
namespace {

constexpr std::int64_t k_day = 86400;
constexpr std::int64_t k_billion = 1'000'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::chrono::year_month_day civil(std::int64_t seconds) {
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{floor_div(seconds, k_day)}}};
}

void append_padded(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  const int n = std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
  out.append(buffer, static_cast<size_t>(n));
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

enum Field : size_t { f_id, f_ts, f_src, f_dest, f_size, f_action, f_source, f_reverted, f_count };
constexpr std::array<std::string_view, f_count> k_fields = {"id",     "ts",     "src",
                                                            "dest",   "size",   "action",
                                                            "source", "reverted"};

bool take_field(ArchiveEntry& e, size_t field, const json::Value& v) {
  switch (field) {
    case f_id:
    case f_src:
    case f_dest:
    case f_action:
    case f_source: {
      if (!v.is_string()) return false;
      std::string* target = field == f_id     ? &e.id
                            : field == f_src  ? &e.src
                            : field == f_dest ? &e.dest
                            : field == f_action ? &e.action
                                                : &e.source;
      *target = v.as_string();
      return true;
    }
    case f_ts: {
      if (!v.is_string()) return false;
      const auto ts = parse_timestamp(v.as_string());
      if (!ts) return false;
      e.ts = *ts;
      return true;
    }
    case f_size:
      if (v.kind() != json::Value::Kind::Unsigned) return false;
      e.size = v.as_unsigned();
      return true;
    case f_reverted:
      if (!v.is_bool()) return false;
      e.reverted = v.as_bool();
      return true;
    default:
      return false;
  }
}

// `size` is the log's length measured after the append; nothing when it was not written.
void trim_log(Fs& fs, const std::string& log, std::uint64_t size, bool measured) {
  FileInfo info;
  if (!measured) {
    if (fs.stat(log, info) != 0) return;
    size = info.size;
  }
  if (size < k_trim_threshold_bytes) return;
  std::string text;
  if (fs.read_file(log, text) != 0) return;
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() <= k_trim_keep_lines) return;
  std::string kept;
  kept.reserve(text.size());
  for (size_t i = lines.size() - k_trim_keep_lines; i < lines.size(); ++i) {
    kept += lines[i];
    kept += '\n';
  }
  fs.replace_file(log, kept);
}

}  // namespace

Timestamp to_timestamp(std::chrono::system_clock::time_point t) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t s = floor_div(ns, k_billion);
  return {s, static_cast<std::uint32_t>(ns - s * k_billion)};
}

std::string format_timestamp(Timestamp t) {
  const auto ymd = civil(t.seconds);
  const std::int64_t sod = t.seconds - floor_div(t.seconds, k_day) * k_day;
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
  const Timestamp t{days * k_day + hour * 3600 + minute * 60 + second - offset, nanos};
  const int utc_year = static_cast<int>(civil(t.seconds).year());
  if (utc_year < 0 || utc_year > 9999) return std::nullopt;
  return t;
}

std::string utc_date_text(Timestamp t) { return format_timestamp({t.seconds, 0}).substr(0, 10); }

json::Value ArchiveEntry::to_json() const {
  json::Object o;
  o.reserve(f_count);
  o.push_back({"id", json::Value::string(id), {}});
  o.push_back({"ts", json::Value::string(format_timestamp(ts)), {}});
  o.push_back({"src", json::Value::string(src), {}});
  o.push_back({"dest", json::Value::string(dest), {}});
  o.push_back({"size", json::Value::unsigned_integer(size), {}});
  o.push_back({"action", json::Value::string(action), {}});
  o.push_back({"source", json::Value::string(source), {}});
  o.push_back({"reverted", json::Value::boolean(reverted), {}});
  return json::Value::object(std::move(o));
}

std::string write_entry_line(const ArchiveEntry& e) {
  std::string line;
  line.reserve(64 + e.id.size() + e.src.size() + e.dest.size());
  line += "{\"id\":";
  json::append_string(line, e.id);
  line += ",\"ts\":";
  json::append_string(line, format_timestamp(e.ts));
  line += ",\"src\":";
  json::append_string(line, e.src);
  line += ",\"dest\":";
  json::append_string(line, e.dest);
  line += ",\"size\":";
  line += std::to_string(e.size);
  line += ",\"action\":";
  json::append_string(line, e.action);
  line += ",\"source\":";
  json::append_string(line, e.source);
  line += e.reverted ? ",\"reverted\":true}" : ",\"reverted\":false}";
  return line;
}

std::optional<ArchiveEntry> read_entry_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;
  ArchiveEntry e;
  if (v.is_array()) {
    // The array form: every field up to `source`, `reverted` optional, nothing more.
    const json::Array& a = v.as_array();
    if (a.size() < f_reverted || a.size() > f_count) return std::nullopt;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!take_field(e, i, a[i])) return std::nullopt;
    }
    return e;
  }
  if (!v.is_object()) return std::nullopt;
  std::array<bool, f_count> seen{};
  for (const json::Member& m : v.as_object()) {
    size_t field = 0;
    while (field < f_count && k_fields[field] != m.key) ++field;
    if (field == f_count) continue;
    if (seen[field]) return std::nullopt;
    seen[field] = true;
    if (!take_field(e, field, m.value)) return std::nullopt;
  }
  for (size_t field = 0; field < f_reverted; ++field) {
    if (!seen[field]) return std::nullopt;
  }
  return e;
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
    masked = static_cast<std::uint32_t>(ns % k_billion) & 0xFFFFFFu;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%06x", masked);
  return std::to_string(ms) + "-" + hex;
}

std::string archive_log_path() { return (data_dir() / "archive.log.jsonl").string(); }

std::mutex& archive_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

void append_archive_entry(const std::string& src, const std::string& dest,
                          std::string_view action, std::string_view source, Fs& fs,
                          Clock& clock) {
  try {
    const std::string log = archive_log_path();
    ArchiveEntry entry;
    FileInfo info;
    entry.size = fs.stat(dest, info) == 0 ? info.size : 0;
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

    std::lock_guard lock(archive_log_mutex());
    // The data folder is made on the first append (and again if it was removed).
    std::uint64_t size = 0;
    int e = fs.append_file(log, line, &size);
    if (e == ENOENT && ensure_data_dir().ok()) e = fs.append_file(log, line, &size);
    // The trim is considered after a failed append too.
    trim_log(fs, log, size, e == 0 && size > 0);
  } catch (const std::exception&) {
    // Recording a filing never fails the filing (out of memory included).
  }
}

}  // namespace harbix::archive
