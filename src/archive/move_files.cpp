#include "archive/move_files.h"

#include <chrono>

#include "archive/archive_log.h"
#include "archive/filing.h"
#include "archive/texts.h"
#include "core/text.h"

namespace harbix::archive {
namespace {

constexpr std::chrono::seconds kMissingWait{2};
constexpr std::string_view kFileUrl = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

json::Value MoveFailure::to_json() const {
  json::Object o;
  o.push_back({"path", json::Value::string(path), {}});
  o.push_back({"reason", json::Value::string(reason), {}});
  return json::Value::object(std::move(o));
}

json::Value MoveResult::to_json() const {
  json::Array ok;
  ok.reserve(success.size());
  for (const std::string& p : success) ok.push_back(json::Value::string(p));
  json::Array bad;
  bad.reserve(failed.size());
  for (const MoveFailure& f : failed) bad.push_back(f.to_json());
  json::Object o;
  o.push_back({"success", json::Value::array(std::move(ok)), {}});
  o.push_back({"failed", json::Value::array(std::move(bad)), {}});
  return json::Value::object(std::move(o));
}

std::string clean_dropped_path(std::string_view entry) {
  std::string_view s = text::trim(entry);
  if (s.substr(0, kFileUrl.size()) != kFileUrl) return std::string(s);
  s.remove_prefix(kFileUrl.size());
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += s[i];
  }
  return text::to_utf8_lossy(bytes);
}

Result<MoveResult> move_files(Archive& archive, const std::vector<std::string>& files,
                              const std::string& target,
                              std::optional<config::ConflictStrategy> strategy,
                              std::optional<config::ClassifyStrategy> classify) {
  Fs& fs = archive.fs();
  FileInfo info;
  if (!fs.stat(target, info)) {
    if (Status made = fs.create_directories(target); !made) {
      return fail(std::string(texts::kTargetCreateFailedOpen) + target +
                      std::string(texts::kTargetCreateFailedClose),
                  made.error());
    }
  }
  const FilingPolicy policy{
      .target_root = target,
      .classify = classify.value_or(config::ClassifyStrategy::flat),
      .conflict = strategy.value_or(config::ConflictStrategy::rename),
      .keep_original = false,
      .source = "zone",
      .undecodable = UndecodableName::unknown,
      // Messengers write their files late.
      .missing_wait = kMissingWait,
      .file_missing = texts::kFileMissing,
      .create_folder_failed = texts::kCreateArchiveFolderFailed,
  };
  MoveResult result;
  result.success.reserve(files.size());
  // A run of filings takes the log's locks once.
  ArchiveAppender log(archive);
  for (const std::string& entry : files) {
    std::string path = clean_dropped_path(entry);
    if (auto filed = file_path(archive, policy, path, &log); !filed) {
      result.failed.push_back({std::move(path), std::move(filed).take_error().message});
    } else {
      result.success.push_back(std::move(path));
    }
  }
  return result;
}

}  // namespace harbix::archive
