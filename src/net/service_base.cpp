/*
 * Checks a service base address by hand in a fixed order: bad characters and forbidden separators,
 * then the scheme, then the authority split into host and port, and last the loopback rule for
 * plain http. service_base_from_environment() runs that check on HARBIX_SERVICE_URL and falls back
 * to the build's base.
 */
#include "net/service_base.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "harbix/build_config.h"

namespace harbix::net {

namespace {

bool loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host == "[::1]") return true;
  in_addr v4{};
  const std::string h(host);
  return ::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool host_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.';
}

// "name", "name:port", "[v6]" or "[v6]:port"; answers the host without the port.
bool split_authority(std::string_view authority, std::string_view& host) {
  std::string_view rest;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The host keeps its brackets so that loopback_host can match "[::1]". Only the part inside
    // the brackets goes to inet_pton.
    host = authority.substr(0, close + 1);
    const std::string inner(authority.substr(1, close - 1));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return false;
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (host.empty()) return false;
    for (char ch : host)
      if (!host_char(ch)) return false;
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (rest.empty()) return true;
  // A port is one to five digits after a colon: ":8080" passes, while ":" and ":123456" fail.
  if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return false;
  for (char ch : rest.substr(1))
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace

Status check_service_base(std::string_view url) {
  for (unsigned char ch : url)
    if (ch <= ' ' || ch == 0x7f) return fail("it holds a blank or a control character");
  // "@" shuts out a user part and "?" and "#" a query or fragment. Because these are refused
  // anywhere, they are refused in the path too.
  if (url.find_first_of("?#@\\") != std::string_view::npos)
    return fail("it must not hold a user part, a query or a fragment");
  bool https = false;
  std::string_view rest;
  if (url.starts_with("https://")) {
    https = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return fail("its scheme must be https (or http to a loopback host)");
  }
  if (url.ends_with("/")) return fail("it must not end in \"/\"");
  // When there is no path, slash is npos and rest.substr(0, npos) below takes the whole rest as
  // the authority.
  const auto slash = rest.find('/');
  std::string_view host;
  if (!split_authority(rest.substr(0, slash), host)) return fail("it has no usable host");
  if (!https && !loopback_host(host)) return fail("plain http is allowed only to a loopback host");
  return {};
}

std::string service_base_from_environment() {
  const char* env = std::getenv(kServiceUrlVariable);
  if (!env) return std::string(build::service_base_url);
  if (auto s = check_service_base(env); !s) {
    std::fprintf(stderr, "%s ignored (%s); using %s\n", kServiceUrlVariable, s.error().c_str(),
                 std::string(build::service_base_url).c_str());
    return std::string(build::service_base_url);
  }
  return std::string(env);
}

}  // namespace harbix::net
