#include "crypto/fingerprint.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.h"
#include "crypto/digest.h"
#include "harbix/build_config.h"

namespace harbix::crypto {
namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

void append_address(std::string& out, const HardwareAddress& a) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) out.push_back(':');
    out.push_back(digits[a[i] >> 4]);
    out.push_back(digits[a[i] & 0x0F]);
  }
}

}  // namespace

std::vector<HardwareAddress> physical_adapters(std::vector<LinkEntry> links,
                                               const std::filesystem::path& sys_class_net) {
  std::stable_sort(links.begin(), links.end(),
                   [](const LinkEntry& a, const LinkEntry& b) { return a.index < b.index; });
  std::vector<HardwareAddress> out;
  for (const LinkEntry& link : links) {
    // A name that could leave the folder is no interface of ours.
    if (link.name.empty() || link.name.find('/') != std::string::npos || link.name == "." ||
        link.name == "..") {
      continue;
    }
    std::error_code ec;
    if (!std::filesystem::exists(sys_class_net / link.name / "device", ec)) continue;
    HardwareAddress a{};
    std::copy_n(link.address.begin(), a.size(), a.begin());
    out.push_back(a);
  }
  return out;
}

std::optional<std::string> SystemIdentity::machine_id() const {
  for (const auto& path : m_paths.machine_id_files) {
    const std::optional<std::string> content = read_small_file(path);
    if (!content || !text::is_valid_utf8(*content)) continue;
    const std::string_view id = text::trim(*content);
    // systemd writes "uninitialized" until the first boot has completed.
    if (id.empty() || id == "uninitialized") continue;
    return std::string(id);
  }
  return std::nullopt;
}

std::vector<HardwareAddress> SystemIdentity::adapters() const {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<LinkEntry> links;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    LinkEntry link;
    link.name = it->ifa_name;
    link.index = ll->sll_ifindex;
    std::copy(std::begin(ll->sll_addr), std::end(ll->sll_addr), link.address.begin());
    links.push_back(std::move(link));
  }
  ::freeifaddrs(list);
  return physical_adapters(std::move(links), m_paths.sys_class_net);
}

std::string SystemIdentity::host_name() const {
  char buf[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return text::to_utf8_lossy(std::string_view(buf));
}

const IdentitySource& system_identity() {
  static const SystemIdentity identity;
  return identity;
}

std::string fingerprint_text(const IdentitySource& source) {
  std::string out(build::fingerprint_prefix);
  out.push_back(':');
  out += source.machine_id().value_or("no-machine-uid");
  out.push_back(':');
  bool first = true;
  for (const HardwareAddress& a : source.adapters()) {
    if (!first) out.push_back(',');
    first = false;
    append_address(out, a);
  }
  out.push_back(':');
  out += source.host_name();
  return out;
}

std::string machine_fingerprint(const IdentitySource& source) {
  return sha256_hex(fingerprint_text(source));
}

std::string machine_fingerprint() { return machine_fingerprint(system_identity()); }

}  // namespace harbix::crypto
