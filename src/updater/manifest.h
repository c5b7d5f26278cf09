// The update manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}, the signature being the whole minisign signature file in Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/version.h"

namespace harbix::updater {

struct Release {
  std::string version;  // as the manifest writes it
  Version parsed;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // in the answer's text form (format_release_date)
  std::string url;  // empty, with the signature, when the manifest has nothing for the platform
  std::string signature;
  std::string missing;  // what the manifest lacks for the platform, when it does
};

// The release the manifest offers for `platform`; the error names what is wrong. A release
// without a package for the platform is no error here: it matters only when it is newer.
Result<Release> read_manifest(std::string_view text, std::string_view platform);

// An RFC 3339 date-time as "YYYY-MM-DD H:MM:SS.F +HH:MM:SS": the hour unpadded, the fraction's
// nanoseconds without trailing zeros (at least one digit), the offset kept as written. Nothing
// when the text is no RFC 3339 date-time.
std::optional<std::string> format_release_date(std::string_view rfc3339);

}  // namespace harbix::updater
