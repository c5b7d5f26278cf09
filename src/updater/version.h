// Release versions as semantic versions: numbers compare as numbers ("1.0.9" < "1.0.12"), a
// pre-release sorts before its release, build metadata is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
};

// "MAJOR.MINOR.PATCH[-pre][+build]", an optional leading "v"; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 by semantic-version precedence.
int compare(const Version& a, const Version& b);

}  // namespace harbix::updater
