/*
 * Files dropped paths into a zone's target folder one at a time. Filer waits briefly for a missing
 * file, derives the destination folder from the classify strategy, settles a taken name by
 * identity, dedup or the conflict strategy, and moves the file with move_into_place, logging each
 * move or dedup with source "zone". move_files creates the target if needed, cleans each entry and
 * sorts each path into success or failed by the text Filer returns. The answer's JSON is built by
 * hand here with keys path, reason and success, failed.
 */
#include "commands/move_files.h"

#include <chrono>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "archive/file_ops.h"
#include "commands/texts.h"
#include "core/system_error.h"
#include "core/text.h"

namespace harbix::commands {
namespace {

using archive::PlaceResult;
using archive::Replace;

// With exact sleeps, a missing file gets seven more looks after the first, the last near 2.1 s,
// since the deadline is checked before each pause.
constexpr std::chrono::seconds k_missing_wait{2};
constexpr std::chrono::milliseconds k_missing_poll{300};
constexpr std::string_view k_file_url = "file://";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the system's text for the code to a prefix such as copy_failed.
std::string with_error(std::string_view text, int error) {
  return std::string(text) + system_error_text(error);
}

// A missing file gets about 2 s to appear (messengers write their files late).
bool wait_for(Fs& fs, Clock& clock, const std::string& path) {
  // stat gives 0 on success; only a failed first look starts the wait.
  FileInfo info;
  if (fs.stat(path, info) == 0) return true;
  const auto deadline = clock.monotonic() + k_missing_wait;
  for (;;) {
    if (clock.monotonic() >= deadline) return false;
    clock.sleep_for(k_missing_poll);
    if (fs.stat(path, info) == 0) return true;
  }
}

class Filer {
 public:
  Filer(archive::Archive& archive, const std::string& target, config::ConflictStrategy strategy,
        config::ClassifyStrategy classify)
      : m_archive(archive),
        m_fs(archive.fs()),
        m_clock(archive.clock()),
        m_target(target),
        m_strategy(strategy),
        m_classify(classify) {}

  // The failure text, or nothing when the path counts as filed.
  std::optional<std::string> file(const std::string& path) {
    // A file that never appears fails before any folder is made.
    if (!wait_for(m_fs, m_clock, path)) return std::string(texts::file_missing);
    const auto name = archive::last_component(path);
    if (!name) return std::string(texts::no_file_name);
    const std::string folder = archive::classify_target_dir(m_target, path, m_classify, m_clock);
    if (const int e = m_fs.create_directories(folder))
      return with_error(texts::create_folder_failed, e);
    // A name that is not valid UTF-8 is filed as "unknown", so two such files in one folder meet
    // as a conflict.
    const std::string dest_name = text::is_valid_utf8(*name) ? std::string(*name) : "unknown";
    const std::string dest = archive::join_path(folder, dest_name);

    // Decided again whenever the chosen name is taken between the look and the move.
    for (;;) {
      std::string chosen = dest;
      Replace replace = Replace::no;
      FileInfo at_dest;
      // lstat, so a link at dest counts as taken even when it points nowhere.
      if (m_fs.lstat(dest, at_dest) == 0) {
        FileInfo src_info, dest_info;
        // stat follows links: when source and dest are one file, it counts as filed, with no move
        // and no log entry.
        if (m_fs.stat(path, src_info) == 0 && m_fs.stat(dest, dest_info) == 0 &&
            src_info.same_file(dest_info)) {
          return std::nullopt;  // already in place: nothing to do, and nothing to delete
        }
        // Same contents: the source is removed and a "dedup" entry logged, the file already at
        // dest kept.
        if (archive::files_identical(path, dest, m_fs)) {
          m_fs.remove(path);
          archive::append_archive_entry(m_archive, path, dest, "dedup", "zone");
          return std::nullopt;
        }
        // rename takes an unused name from free_name; overwrite keeps dest and has move_into_place
        // replace it; skip leaves the source in place yet counts it as filed.
        switch (m_strategy) {
          case config::ConflictStrategy::rename:
            chosen = archive::free_name(m_fs, folder, dest_name);
            break;
          case config::ConflictStrategy::overwrite:
            replace = Replace::yes;
            break;
          case config::ConflictStrategy::skip:
            return std::nullopt;
        }
      }
      // The log records the name actually used, chosen, not dest.
      const PlaceResult placed = archive::move_into_place(m_fs, path, chosen, replace);
      switch (placed.kind) {
        case PlaceResult::Kind::renamed:
        case PlaceResult::Kind::copied:
          archive::append_archive_entry(m_archive, path, chosen, "move", "zone");
          return std::nullopt;
        // The loop looks at dest again, so a file that became identical meanwhile is deduplicated
        // and rename picks another free name.
        case PlaceResult::Kind::name_taken:
          continue;
        case PlaceResult::Kind::copy_failed:
          return with_error(texts::copy_failed, placed.error);
        case PlaceResult::Kind::remove_failed:
          return with_error(texts::remove_source_failed, placed.error);
      }
    }
  }

 private:
  archive::Archive& m_archive;
  Fs& m_fs;
  Clock& m_clock;
  // Refers to move_files' target, which outlives the Filer since the Filer lives only within that
  // call.
  const std::string& m_target;
  config::ConflictStrategy m_strategy;
  config::ClassifyStrategy m_classify;
};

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
  if (s.substr(0, k_file_url.size()) != k_file_url) return std::string(s);
  s.remove_prefix(k_file_url.size());
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Same decoding as in the archive module: a '%' needs two hex digits after it, else it stays
    // literal.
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

Result<MoveResult> move_files(archive::Archive& archive, const std::vector<std::string>& files,
                              const std::string& target,
                              std::optional<config::ConflictStrategy> strategy,
                              std::optional<config::ClassifyStrategy> classify) {
  Fs& fs = archive.fs();
  FileInfo info;
  // Nonzero from stat means the target cannot be seen; create_directories gives 0 on success, else
  // the error code.
  if (fs.stat(target, info) != 0) {
    if (const int e = fs.create_directories(target)) {
      return fail(std::string(texts::target_create_failed_open) + target +
                  std::string(texts::target_create_failed_close) + system_error_text(e));
    }
  }
  Filer filer(archive, target, strategy.value_or(config::ConflictStrategy::rename),
              classify.value_or(config::ClassifyStrategy::flat));
  MoveResult result;
  for (const std::string& entry : files) {
    // Each entry is filed before the next is cleaned, so a missing file holds the whole call for
    // about 2 s.
    std::string path = clean_dropped_path(entry);
    if (auto failure = filer.file(path)) {
      result.failed.push_back({std::move(path), std::move(*failure)});
    } else {
      result.success.push_back(std::move(path));
    }
  }
  return result;
}

}  // namespace harbix::commands
