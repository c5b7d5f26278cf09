#include "archive/filing.h"

#include <algorithm>
#include <cerrno>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "archive/file_ops.h"
#include "archive/texts.h"
#include "core/text.h"

namespace harbix::archive {
namespace {

constexpr std::chrono::milliseconds kMissingPoll{300};

// Slices of the poll's sleep, between which a quit is noticed.
constexpr std::chrono::milliseconds kCancelCheck{50};

// A missing file gets `wait` to appear (messengers write their files late), unless the archive
// is cancelled first. A path too long for the system can never appear: its error is the answer
// at once.
Status wait_for(const Archive& archive, const std::string& path, std::chrono::milliseconds wait,
                std::string_view missing) {
  Fs& fs = archive.fs();
  Clock& clock = archive.clock();
  FileInfo info;
  Status first = fs.stat(path, info);
  if (first) return first;
  if (first.code() == ENAMETOOLONG) return first;
  const auto deadline = clock.monotonic() + wait;
  for (;;) {
    if (clock.monotonic() >= deadline) return fail(std::string(missing));
    for (auto slept = std::chrono::milliseconds(0); slept < kMissingPoll; slept += kCancelCheck) {
      if (archive.cancelled()) return fail(std::string(texts::kCancelled));
      clock.sleep_for(kCancelCheck);
    }
    if (fs.stat(path, info)) return {};
  }
}

std::string destination_name(std::string_view name, UndecodableName rule) {
  if (text::is_valid_utf8(name)) return std::string(name);
  return rule == UndecodableName::unknown ? std::string(texts::kUnknownName)
                                          : text::to_utf8_lossy(name);
}

// A copy set aside for its batch's durability point.
struct Staged {
  size_t index = 0;
  std::string path;  // as filed
  std::string src;   // as recorded
  std::string dest;
  FileInfo seen;  // the source when its copy began: it is removed only while it is still that
  StagedFile file;
  enum class Step { copied, named, taken, settled } step = Step::copied;
};

}  // namespace

struct FilingRun::State {
  State(Archive& a, const FilingPolicy& p) : archive(a), policy(p), log(a) {}

  Archive& archive;
  const FilingPolicy& policy;
  ArchiveAppender log;
  std::vector<std::optional<Result<Filed>>> outcomes;
  std::vector<Staged> staged;
  std::uint64_t staged_bytes = 0;
  // Devices of sources whose rename into the run's target failed as one across file systems.
  std::vector<std::uint64_t> crossing;

  bool crosses(std::uint64_t device) const {
    return std::find(crossing.begin(), crossing.end(), device) != crossing.end();
  }
  void note_crossing(std::uint64_t device) {
    if (!crosses(device)) crossing.push_back(device);
  }

  Status stage(const std::string& path, std::string_view src, const std::string& dest);
  void commit();
};

namespace {

// Filing one path; with a run, a move across file systems is set aside for the run's batch and
// answered nothing here (its outcome comes with the batch's end).
Result<std::optional<Filed>> file_one(Archive& archive, const FilingPolicy& policy,
                                      const std::string& path, ArchiveAppender& log,
                                      std::string_view recorded_src, const FileInfo* seen,
                                      FilingRun::State* run) {
  const std::string src = recorded_src.empty() ? path : std::string(recorded_src);
  // Cut at its NUL, the path would name another file.
  if (archive.cancelled()) return fail(std::string(texts::kCancelled));
  if (path.find('\0') != std::string::npos) return fail(std::string(texts::kNoFileName));
  Fs& fs = archive.fs();
  const auto name = last_component(path);
  const auto target_folder = [&] {
    return classify_target_dir(policy.target_root, path, policy.classify, archive.clock());
  };

  // The usual case first (a free name in an existing folder): anything else, a missing source
  // included, fails this rename and is decided below as if it had not been tried.
  FileInfo source;  // the path as stat(2) shows it, when `present`
  bool present = false;
  if (name && !policy.keep_original) {
    const std::string dest = join_path(target_folder(),
                                       destination_name(*name, policy.undecodable));
    // The entry's size is the file's, read before the rename (which keeps it).
    const bool known = seen && seen->is_regular();
    if (known) source = *seen;
    present = known || fs.stat(path, source).ok();
    if (present && !(run && source.is_regular() && run->crosses(source.device))) {
      Status renamed = fs.rename_noreplace(path, dest);
      if (renamed) {
        (void)log.append(src, dest, "move", policy.source, source.size);
        return std::optional(Filed::placed);
      }
      if (run && renamed.code() == EXDEV && source.is_regular()) run->note_crossing(source.device);
      // Gone meanwhile: it gets its wait below.
      if (renamed.code() == ENOENT) present = false;
    }
  }
  log.release();
  if (policy.missing_wait.count() > 0 && !present) {
    Status there = wait_for(archive, path, policy.missing_wait, policy.file_missing);
    if (!there) return std::move(there).take_error();
  }
  if (!name) return fail(std::string(texts::kNoFileName));
  // The date folders are those of a reading after the wait.
  const std::string folder = target_folder();
  const std::string dest_name = destination_name(*name, policy.undecodable);
  const std::string dest = join_path(folder, dest_name);
  if (Status made = fs.create_directories(folder); !made)
    return fail(policy.create_folder_failed, made.error());
  if (run && !present) present = fs.stat(path, source).ok();

  for (int attempt = 1;; ++attempt) {
    std::string chosen = dest;
    Replace replace = Replace::no;
    FileInfo at_dest;
    if (fs.lstat(dest, at_dest)) {
      // The file may already lie where it would go (dragged out of its zone's folder, or a target
      // inside a watched folder): de-duplicating would delete its only copy.
      FileInfo src_info, dest_info;
      if (fs.stat(path, src_info) && fs.stat(dest, dest_info) && src_info.same_file(dest_info))
        return std::optional(Filed::already_in_place);
      // Only a regular file counts as the filed copy: a link there would leave the archive holding
      // a link once the source is gone.
      FileInfo compared;
      if (at_dest.is_regular() && files_identical(path, dest, fs, &compared)) {
        if (!policy.keep_original) {
          // A newer version saved over the path since the comparison is no duplicate; any other
          // failed removal still counts as done.
          if (fs.remove(path, &compared).code() == kSourceChanged)
            return fail(texts::kCopyFailed, texts::kSourceChangedWhileCompared);
        }
        (void)log.append(src, dest, "dedup", policy.source);
        return std::optional(Filed::deduplicated);
      }
      switch (policy.conflict) {
        case config::ConflictStrategy::rename: chosen = free_name(fs, folder, dest_name); break;
        case config::ConflictStrategy::overwrite: replace = Replace::yes; break;
        case config::ConflictStrategy::skip: return std::optional(Filed::skipped);
      }
    }
    // A regular file moved to a free name in a run: one rename where it can, else a copy set
    // aside for the batch. (A folder is only ever renamed, and a replacing move settles the file
    // it replaces at once.)
    if (run && !policy.keep_original && replace == Replace::no && present && source.is_regular()) {
      if (!run->crosses(source.device)) {
        Status renamed = fs.rename_noreplace(path, chosen);
        if (renamed) {
          (void)log.append(src, chosen, "move", policy.source, source.size);
          return std::optional(Filed::placed);
        }
        if (renamed.code() == EEXIST) {
          if (attempt < policy.max_attempts) continue;
          return fail(texts::kCopyFailed, renamed.error());
        }
        if (renamed.code() == EXDEV) run->note_crossing(source.device);
      }
      Status staged = run->stage(path, src, chosen);
      if (staged) return std::optional<Filed>();
      if (staged.code() == kSourceChanged)
        return fail(texts::kCopyFailed, texts::kSourceChangedWhileCopied);
      return fail(texts::kCopyFailed, staged.error());
    }
    const PlaceResult placed = policy.keep_original ? copy_into_place(fs, path, chosen, replace)
                                                    : move_into_place(fs, path, chosen, replace);
    switch (placed.kind) {
      case PlaceResult::Kind::renamed:
      case PlaceResult::Kind::copied:
        (void)log.append(src, chosen, policy.keep_original ? "copy" : "move", policy.source);
        return std::optional(Filed::placed);
      case PlaceResult::Kind::name_taken:
        if (attempt < policy.max_attempts) continue;
        return fail(texts::kCopyFailed, placed.failure.error());
      case PlaceResult::Kind::copy_failed: return fail(texts::kCopyFailed, placed.failure.error());
      case PlaceResult::Kind::source_changed:
        return fail(texts::kCopyFailed, texts::kSourceChangedWhileCopied);
      case PlaceResult::Kind::remove_failed:
        return fail(texts::kRemoveSourceFailed, placed.failure.error());
    }
  }
}

Result<Filed> settled(Result<std::optional<Filed>>&& r) {
  if (!r) return std::move(r).take_error();
  return **r;
}

}  // namespace

Result<Filed> file_path(Archive& archive, const FilingPolicy& policy, const std::string& path,
                        ArchiveAppender* appender, std::string_view recorded_src,
                        const FileInfo* seen) {
  ArchiveAppender own(archive);
  return settled(
      file_one(archive, policy, path, appender ? *appender : own, recorded_src, seen, nullptr));
}

Status FilingRun::State::stage(const std::string& path, std::string_view src,
                               const std::string& dest) {
  Fs& fs = archive.fs();
  Staged s;
  s.index = outcomes.size() - 1;
  s.path = path;
  s.src = src;
  s.dest = dest;
  Status copied = fs.stage_copy(path, parent_folder(dest), s.file, &s.seen);
  // Out of descriptors (the set-aside copies hold theirs): the batch ends early.
  if ((copied.code() == EMFILE || copied.code() == ENFILE) && !staged.empty()) {
    commit();
    copied = fs.stage_copy(path, parent_folder(dest), s.file, &s.seen);
  }
  if (!copied) return copied;
  // Its data goes to disk while the next files are copied; a failure here shows in its sync.
  if (s.file.size() >= kFlushAloneBytes) (void)fs.start_write_back(s.file);
  staged_bytes += s.file.size();
  staged.push_back(std::move(s));
  if (staged.size() >= kBatchFiles || staged_bytes >= kBatchBytes) commit();
  return {};
}

void FilingRun::State::commit() {
  if (staged.empty()) return;
  std::vector<Staged> batch = std::move(staged);
  staged.clear();
  staged_bytes = 0;
  Fs& fs = archive.fs();
  const auto settle = [&](Staged& s, Result<Filed> outcome) {
    outcomes[s.index] = std::move(outcome);
    s.step = Staged::Step::settled;
    s.file.drop();
  };
  // The syncs may take long: nobody waits for the log meanwhile.
  log.release();
  // A quit: the copies go, the files stay where they were.
  if (archive.cancelled()) {
    for (Staged& s : batch) settle(s, fail(std::string(texts::kCancelled)));
    return;
  }

  // The copies durable: one sync of each file system that small copies lie on, else (and where
  // that sync fails) each copy flushed alone, so that only a copy that cannot be written fails.
  const auto small = [](const Staged& s) { return s.file.size() < kFlushAloneBytes; };
  std::vector<std::uint64_t> synced;
  for (const Staged& s : batch) {
    if (!small(s)) continue;
    const std::uint64_t device = s.file.device();
    if (std::find(synced.begin(), synced.end(), device) != synced.end()) continue;
    if (fs.sync_file_system(s.file)) synced.push_back(device);
  }
  for (Staged& s : batch) {
    if (std::find(synced.begin(), synced.end(), s.file.device()) != synced.end()) continue;
    if (Status flushed = fs.sync_file(s.file); !flushed)
      settle(s, fail(texts::kCopyFailed, flushed.error()));
  }

  // Named; a name taken since it was chosen is decided again below.
  std::vector<std::string> folders;
  for (Staged& s : batch) {
    if (s.step != Staged::Step::copied) continue;
    Status named = fs.name_staged(s.file, s.dest);
    if (named) {
      s.step = Staged::Step::named;
      std::string folder = parent_folder(s.dest);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
    } else if (named.code() == EEXIST) {
      s.file.drop();
      s.step = Staged::Step::taken;
    } else {
      settle(s, fail(texts::kCopyFailed, named.error()));
    }
  }
  // The names durable before any source goes; a name that may not survive is taken away again.
  for (const std::string& folder : folders) {
    Status flushed = fs.sync_folder(folder);
    if (flushed) continue;
    for (Staged& s : batch) {
      if (s.step != Staged::Step::named || parent_folder(s.dest) != folder) continue;
      (void)fs.remove(s.dest);
      settle(s, fail(texts::kCopyFailed, flushed.error()));
    }
  }
  // Each source removed, then its filing recorded: a kill between the two is the one filing
  // without its record. A file whose name was taken is filed again as alone, in its turn.
  for (Staged& s : batch) {
    if (s.step == Staged::Step::taken)
      settle(s, settled(file_one(archive, policy, s.path, log, s.src, nullptr, nullptr)));
    if (s.step != Staged::Step::named) continue;
    Status removed = fs.remove(s.path, &s.seen);
    if (removed) {
      (void)log.append(s.src, s.dest, "move", policy.source, s.seen.size);
      settle(s, Filed::placed);
    } else if (removed.code() == kSourceChanged) {
      // A newer version took the path since the copy: it stays, and the copy goes.
      (void)fs.remove(s.dest);
      settle(s, fail(texts::kCopyFailed, texts::kSourceChangedWhileCopied));
    } else {
      // Both stay, and nothing is recorded.
      settle(s, fail(texts::kRemoveSourceFailed, removed.error()));
    }
  }
}

FilingRun::FilingRun(Archive& archive, const FilingPolicy& policy)
    : m_state(std::make_unique<State>(archive, policy)) {}

FilingRun::~FilingRun() = default;

void FilingRun::file(const std::string& path) {
  State& st = *m_state;
  st.outcomes.emplace_back();
  Result<std::optional<Filed>> r = file_one(st.archive, st.policy, path, st.log, {}, nullptr, &st);
  if (!r) st.outcomes.back() = std::move(r).take_error();
  else if (*r) st.outcomes.back() = **r;
}

std::vector<Result<Filed>> FilingRun::finish() {
  State& st = *m_state;
  st.commit();
  st.log.release();
  std::vector<Result<Filed>> out;
  out.reserve(st.outcomes.size());
  for (auto& o : st.outcomes)
    out.push_back(o ? std::move(*o) : fail(std::string(texts::kCancelled)));
  st.outcomes.clear();
  return out;
}

}  // namespace harbix::archive
