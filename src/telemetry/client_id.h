// The client id: an identifier of this installation that the reports carry, kept in the file
// client_id of the data folder so that it survives restarts. It is read afresh on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/fs.h"

namespace harbix::telemetry {

struct ClientIdFile {
  std::filesystem::path data_dir;  // the file is client_id in it
  Fs& fs;

  // The stored id (the file's text without surrounding Unicode white space), or a new one: the
  // SHA-256 of "pid:nanoseconds:mix" as 64 lower-case hexadecimal digits, written to the file
  // (0600, through a temporary file and a rename, so a crash leaves no partial id). A missing,
  // unreadable, non-UTF-8, blank or oversized (above 4 KiB) file counts as no id, and so does
  // anything but a regular file of the user's own (a link is replaced, its target left alone). Never fails: when
  // the id cannot be stored, the new one is answered all the same.
  std::string load_or_create() const;
};

// The text the digest of a new id is made of: p, ":", n, ":", m in plain decimal.
std::string client_id_seed(std::uint32_t pid, std::uint64_t nanoseconds, std::uint64_t mix);

}  // namespace harbix::telemetry
