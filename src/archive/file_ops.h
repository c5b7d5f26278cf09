// The file operations that filing (move_files, the folder watcher) and undo share.
//
// - files_identical: content comparison of two regular files.
// - free_name: the first free "{stem}_{n}{.ext}" next to a taken name.
// - move_into_place / copy_into_place: put a file at a destination without ever replacing
//   something by accident. A rename is tried first; across file systems the content is copied
//   into the destination's folder (Fs::copy_file: mode and times kept, flushed, named only once
//   complete), so the destination never holds a partial file and an overwritten file survives a
//   failed copy. Only `Replace::yes` replaces an existing destination, and it
//   does so atomically. With `Replace::no` a destination that appeared meanwhile is answered
//   `name_taken` and nothing has changed: the caller decides again (de-duplication, free name).
//   A source that changed while it was copied (written, or replaced by a newer version, as an
//   editor saves) is never removed: the copy is discarded and the answer is `source_changed`;
//   a file the copy was to replace is still there (where the file system can swap two names).
//
// Temporary names satisfy harbix::is_temporary_name (core/fs.h); a watcher must pass over them.
#pragma once

#include <string>
#include <string_view>

#include "core/fs.h"

namespace harbix::archive {

// True when both paths are regular files (through links) of the same length and content.
// Never fails: anything unreadable is "not identical". FIFOs and devices are never opened.
// `a_seen`, when given, receives what `a`'s descriptor showed when the comparison began; an `a`
// written while it was compared is not identical.
bool files_identical(const std::string& a, const std::string& b, Fs& fs,
                     FileInfo* a_seen = nullptr);

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The path of the first candidate "{stem}_{n}{dotted extension}" (n = 1, 2, ...) in `folder`
// that names no entry at all (a dangling link counts as taken). photo.jpg -> photo_1.jpg,
// archive.tar.gz -> archive.tar_1.gz, .bashrc -> .bashrc_1, "a." -> "a_1.". A candidate longer
// than kMaxNameBytes has its stem cut short (never inside a UTF-8 sequence) until it fits.
std::string free_name(Fs& fs, const std::string& folder, std::string_view name);

enum class Replace : bool { no, yes };

struct PlaceResult {
  enum class Kind {
    renamed,         // one rename
    copied,          // copied through a temporary name; for a move, the source is removed
    name_taken,      // Replace::no and the destination exists; nothing changed
    copy_failed,     // `failure` is the copy's (or the final rename's); the destination unchanged
    source_changed,  // the source changed while it was copied: it stays, the copy is discarded
    remove_failed,   // moved by copy, but the source could not be removed: both exist
  };
  Kind kind;
  Status failure;  // the failed call, its errno as the code; success for renamed and copied

  bool done() const { return kind == Kind::renamed || kind == Kind::copied; }
};

// Moves `from` (a file or, by rename only, a folder) to `to`.
PlaceResult move_into_place(Fs& fs, const std::string& from, const std::string& to, Replace r);

// Copies the regular file `from` to `to` through a temporary name; `from` stays.
PlaceResult copy_into_place(Fs& fs, const std::string& from, const std::string& to, Replace r);

}  // namespace harbix::archive
