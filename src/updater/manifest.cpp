/*
 * Turns the update manifest's JSON into a Release and rewrites its publication date into a fixed
 * text form. read_manifest requires a version string that parse_version accepts, takes notes and
 * pub_date when they are strings, and looks up the platform's entry. A missing platform or package
 * is recorded in missing instead of failing. format_release_date checks each RFC 3339 field at its
 * fixed position with digits and days_in, then prints the normalised form.
 */
#include "updater/manifest.h"

#include <cstdio>

#include "core/json/json.h"
#include "updater/texts.h"

namespace harbix::updater {

namespace {

// Fails on a short string or a non-digit, and out may be partly written when it does.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian rule: year 1900 is not a leap year, 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. The month check in format_release_date runs before this call, so the index
  // stays in range.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// A member that is present but not a string counts as absent.
const json::Value* text_member(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

std::optional<std::string> format_release_date(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The first digits call checks that four characters exist, and the size check then makes every
  // fixed index up to 18 valid before it is read.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // A seconds value of 60 is accepted for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot with no digits after it is rejected.
    if (at == start) return std::nullopt;
    // More than nine digits are cut off, not rounded.
    fraction = std::string(s.substr(start, std::min<std::size_t>(at - start, 9)));
  }
  // ".5" pads to "500000000" and trims back to "5", while no fraction gives nine zeros trimmed to
  // "0".
  fraction.resize(9, '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    sign = s[at];
    // digits proves the two hour digits exist, and the at + 3 test then rejects an offset that
    // ends before its colon.
    if (!digits(s, at + 1, 2, off_h) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, off_m) || off_h > 23 || off_m > 59)
      return std::nullopt;
    at += 6;
    // "-00:00" is printed as "+00:00".
    if (off_h == 0 && off_m == 0) sign = '+';
  } else {
    return std::nullopt;
  }
  // Any text after the offset rejects the whole value.
  if (at != s.size()) return std::nullopt;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day,
                hour, minute, second, fraction.c_str(), sign, off_h, off_m);
  return std::string(out);
}

Result<Release> read_manifest(std::string_view text, std::string_view platform) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(texts::kManifestNotJson, parsed.error());
  const json::Value& m = parsed.value();
  if (!m.is_object()) return fail(std::string(texts::kManifestNotObject));
  const json::Value* version = text_member(m, "version");
  if (!version) return fail(std::string(texts::kManifestNoVersion));
  Release r;
  r.version = version->as_string();
  auto v = parse_version(r.version);
  if (!v) return fail(texts::kManifestBadVersion, r.version);
  r.parsed = std::move(*v);
  if (const json::Value* notes = text_member(m, "notes")) r.notes = notes->as_string();
  if (const json::Value* date = text_member(m, "pub_date")) {
    r.date = format_release_date(date->as_string());
    // A pub_date that is present but malformed fails the whole manifest, while an absent one
    // leaves date empty.
    if (!r.date) return fail(texts::kManifestBadDate, date->as_string());
  }
  const json::Value* platforms = m.find("platforms");
  // A platforms member that is not an object is treated like a missing platform.
  const json::Value* entry = platforms && platforms->is_object() ? platforms->find(platform)
                                                                 : nullptr;
  if (!entry || !entry->is_object()) {
    r.missing = std::string(texts::kManifestNoPlatform) + std::string(platform);
    // This still succeeds, with url and signature empty and missing naming the platform.
    return r;
  }
  const json::Value* url = text_member(*entry, "url");
  const json::Value* signature = text_member(*entry, "signature");
  // Both url and signature must be strings, or the package counts as missing.
  if (!url || !signature) {
    r.missing = std::string(texts::kManifestNoPackage) + std::string(platform);
    return r;
  }
  r.url = url->as_string();
  r.signature = signature->as_string();
  return r;
}

}  // namespace harbix::updater
