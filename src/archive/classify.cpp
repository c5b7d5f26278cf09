/*
 * Turns a file path into the folder it is filed under: last_component picks the name, split_name
 * takes the text after its last dot, table_lower folds that to the table's lower case, and
 * category_of searches kCategories for it, giving "其他" when nothing matches. classify_target_dir
 * then joins the root with the category, the local day or month, or the day and then the category,
 * as the strategy asks. The date texts come from a single clock reading, so day and month always
 * agree. Nothing here touches the file system.
 */
#include "archive/classify.h"

#include <array>
#include <ctime>
#include <utility>

#include "core/text.h"

namespace harbix::archive {
namespace {

// Categories are searched in table order, and the first one that lists the extension wins.
struct Category {
  std::string_view name;
  std::string_view extensions;  // separated by single blanks
};

// Folder names are shown to the user as they are written here.
constexpr std::array<Category, 15> kCategories{{
    {"图片", "jpg png gif bmp svg tif ico raw jpeg webp heic heif tiff"},
    {"视频", "mp4 mov avi mkv flv m4v wmv mpg 3gp webm mpeg"},
    {"音频", "mp3 wav m4a ogg aac wma ape flac opus"},
    {"PDF", "pdf"},
    {"文档", "doc rtf odt docx"},
    {"表格", "xls csv ods xlsx numbers"},
    {"演示", "ppt key odp pptx"},
    {"文本", "txt log md"},
    {"压缩包", "z 7z gz xz zip rar tar bz2 tgz tbz"},
    {"安装包", "exe msi dmg pkg deb rpm apk ipa appimage"},
    {"代码",
     "c h py js ts cc go rs rb kt sh tsx jsx vue cpp hpp php lua zsh xml yml htm css "
     "java bash json yaml toml html scss sass less swift scala"},
    {"字体", "ttf otf woff woff2"},
    {"设计", "ai xd psd fig sketch"},
    {"电子书", "azw epub mobi azw3"},
    {"种子", "torrent"},
}};

// Splits the list at each blank and compares every word whole, so "ts" does not match inside
// "tsx"; once i passes the end after the last word, the loop stops.
bool listed(std::string_view list, std::string_view ext) {
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(' ', i);
    if (j == std::string_view::npos) j = list.size();
    if (list.substr(i, j - i) == ext) return true;
    i = j + 1;
  }
  return false;
}

constexpr std::string_view kOther = "其他";
// The longest extension in the table ("appimage") is 8 bytes, so a longer one is rejected before
// any search.
constexpr size_t kLongestExtension = 8;

// Lower case as far as it can reach the table: ASCII letters, and U+212A KELVIN SIGN, the one
// non-ASCII code point whose lower case is ASCII. Anything else non-ASCII can never match, so
// the result is then empty (no match).
std::optional<std::string> table_lower(std::string_view ext) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(ext.size());
  for (size_t i = 0; i < ext.size();) {
    const unsigned char c = static_cast<unsigned char>(ext[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
    } else if (ext.substr(i, kKelvin.size()) == kKelvin) {
      out += 'k';
      i += kKelvin.size();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Gives empty text when localtime_r fails, or when strftime reports 0 because the text would not
// fit the buffer.
std::string local_text(std::time_t t, const char* format) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

}  // namespace

// Examples: "a/b/." gives "b"; "./" keeps its leading "." and is then refused; "/" and "a/.." give
// nothing.
std::optional<std::string_view> last_component(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::optional<std::string_view> last;
  bool first = true;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view piece = path.substr(i, j - i);
    // "." counts only as a leading "current folder" of a relative path.
    if (piece != "." || (first && !absolute)) last = piece;
    first = false;
    i = j;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return last;
}

NameParts split_name(std::string_view name) {
  // Without this, rfind would find the second dot of "..", giving stem "." and an empty extension.
  if (name == "..") return {name, std::nullopt};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string_view category_of(std::string_view file_name) {
  if (!text::is_valid_utf8(file_name)) return kOther;
  const auto ext = split_name(file_name).extension;
  if (!ext) return kOther;
  const auto lower = table_lower(*ext);
  // An empty extension ("name.") and one longer than any in the table both fall to "其他".
  if (!lower || lower->empty() || lower->size() > kLongestExtension) return kOther;
  for (const Category& category : kCategories) {
    if (listed(category.extensions, *lower)) return category.name;
  }
  return kOther;
}

std::string join_path(std::string_view base, std::string_view part) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += part;
  return out;
}

std::string classify_target_dir(std::string_view root, std::string_view file,
                                config::ClassifyStrategy strategy, Clock& clock) {
  using config::ClassifyStrategy;
  // Flat and category-only return before the clock is read, so the switch's cases for them are
  // never reached from here.
  if (strategy == ClassifyStrategy::flat) return std::string(root);
  const auto name = last_component(file);
  const std::string_view category = category_of(name ? *name : std::string_view{});
  if (strategy == ClassifyStrategy::category_only) return join_path(root, category);

  const std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
  ::tzset();  // localtime_r alone keeps the zone it first saw
  const std::string day = local_text(t, "%Y-%m-%d");
  const std::string month = local_text(t, "%Y-%m");
  switch (strategy) {
    case ClassifyStrategy::flat: return std::string(root);
    case ClassifyStrategy::date_full: return join_path(root, day);
    case ClassifyStrategy::date_month: return join_path(root, month);
    case ClassifyStrategy::category_only: return join_path(root, category);
    // For example, root "/d" and "x.PNG" give "/d/<day>/图片".
    case ClassifyStrategy::date_category: return join_path(join_path(root, day), category);
  }
  return std::string(root);
}

}  // namespace harbix::archive
