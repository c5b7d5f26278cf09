/*
 * Turns entries dropped on a zone into paths and files them through one FilingRun, after making
 * sure the target folder exists. The run is fed each cleaned path in turn, then finish() yields
 * the outcomes, which move_files pairs with the paths by index to sort each path into success or
 * failed. The JSON of both answer types comes from the record tables declared at the top, which
 * write_value uses for to_json.
 */
#include "archive/move_files.h"

#include <chrono>

#include "archive/filing.h"
#include "archive/texts.h"
#include "core/json/record.h"
#include "core/text.h"

// The answers' tables; they are only written.
namespace harbix::json {

template <>
struct RecordSchema<archive::MoveFailure> {
  static const Schema<archive::MoveFailure>& get() {
    using archive::MoveFailure;
    static const Field<MoveFailure> fields[] = {
        field<&MoveFailure::path>("path", kRequired),
        field<&MoveFailure::reason>("reason", kRequired),
    };
    // The fields and the schema are function-local statics, so they are built once on first use;
    // the factory gives an empty record.
    static const Schema<MoveFailure> schema{"MoveFailure", fields, [] { return MoveFailure{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<archive::MoveResult> {
  static const Schema<archive::MoveResult>& get() {
    using archive::MoveResult;
    static const Field<MoveResult> fields[] = {
        field<&MoveResult::success>("success", kRequired),
        field<&MoveResult::failed>("failed", kRequired),
    };
    static const Schema<MoveResult> schema{"MoveResult", fields, [] { return MoveResult{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::archive {
namespace {

// The wait for a missing file; texts::kFileMissing names the same 2 s, so the two change together.
constexpr std::chrono::seconds kMissingWait{2};
constexpr std::string_view kFileUrl = "file://";

// Gives one hex digit's value in either case, or -1 for anything else, so a malformed escape is
// kept as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

json::Value MoveFailure::to_json() const { return json::write_value(*this); }
json::Value MoveResult::to_json() const { return json::write_value(*this); }

std::string clean_dropped_path(std::string_view entry) {
  std::string_view s = text::trim(entry);
  if (s.substr(0, kFileUrl.size()) != kFileUrl) return std::string(s);
  s.remove_prefix(kFileUrl.size());
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string; a '%' among the last two characters is copied as it
    // is. Example: "a%20b" at i=1 gives hi=2, lo=0, byte 32; i becomes 3 and the loop goes on at
    // 'b'.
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
  // Decoded bytes need not be valid UTF-8 (for example "%FF"), so the text is rebuilt lossily
  // rather than refused.
  return text::to_utf8_lossy(bytes);
}

Result<MoveResult> move_files(Archive& archive, const std::vector<std::string>& files,
                              const std::string& target,
                              std::optional<config::ConflictStrategy> strategy,
                              std::optional<config::ClassifyStrategy> classify) {
  Fs& fs = archive.fs();
  FileInfo info;
  // Creation is tried only when stat fails; a target that stat can see is used as it is.
  if (!fs.stat(target, info)) {
    if (Status made = fs.create_directories(target); !made) {
      return fail(std::string(texts::kTargetCreateFailedOpen) + target +
                      std::string(texts::kTargetCreateFailedClose),
                  made.error());
    }
  }
  // With no strategies given, conflicts rename and files go flat into the target.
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
  std::vector<std::string> paths;
  paths.reserve(files.size());
  // A run of filings takes the log's locks once, and once per batch of copies across file
  // systems, which are made durable together.
  FilingRun run(archive, policy);
  // paths.back() is filed right after push_back, so paths[i] is the path whose outcome is
  // outcomes[i].
  for (const std::string& entry : files) {
    paths.push_back(clean_dropped_path(entry));
    run.file(paths.back());
  }
  std::vector<Result<Filed>> outcomes = run.finish();
  MoveResult result;
  result.success.reserve(files.size());
  // Reads outcomes[i] for each index of paths, so finish() must give one outcome per filed path,
  // in filing order.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!outcomes[i]) {
      // The error's message becomes the reason; the path is moved out since paths is not read
      // again.
      result.failed.push_back({std::move(paths[i]), std::move(outcomes[i]).take_error().message});
    } else {
      result.success.push_back(std::move(paths[i]));
    }
  }
  return result;
}

}  // namespace harbix::archive
