/*
 * Builds the machine fingerprint: the build's prefix, the machine id, the physical adapters'
 * hardware addresses and the host name joined by colons, whose SHA-256 hex digest is the result.
 * SystemIdentity reads these from the system; adapters() lists packet-family interfaces through
 * getifaddrs, asks each driver for its permanent address, and leaves the choice of which to keep
 * to physical_adapters, which depends only on its arguments and the given folder. Any
 * IdentitySource can stand in for the system.
 */
#include "crypto/fingerprint.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <fstream>
#include <iterator>

#include <cstring>

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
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
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < a.size(); ++i) {
    if (i) out.push_back(':');
    out.push_back(kDigits[a[i] >> 4]);
    out.push_back(kDigits[a[i] & 0x0F]);
  }
}

// The kernel's addr_assign_type 0: the address is the adapter's own, not random or set.
constexpr std::string_view kPermanentAssignment = "0";

// Whether the current address may stand for the adapter: true unless the kernel says it was
// assigned some other way.
bool current_address_is_permanent(const std::filesystem::path& adapter) {
  const std::optional<std::string> type = read_small_file(adapter / "addr_assign_type");
  // A missing file counts as permanent, so an adapter without it is kept.
  if (!type) return true;
  return text::trim(*type) == kPermanentAssignment;
}

// The longest hardware address the kernel hands out (its MAX_ADDR_LEN).
constexpr std::size_t kMaxAddressLength = 32;

// ETHTOOL_GPERMADDR through `fd` (any socket); nothing when the driver gives none.
std::optional<HardwareAddress> permanent_address(int fd, const std::string& name) {
  if (name.size() >= IFNAMSIZ) return std::nullopt;
  alignas(
      ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
  auto* head = reinterpret_cast<ethtool_perm_addr*>(request);
  head->cmd = ETHTOOL_GPERMADDR;
  // The buffer holds the header plus room for the longest address; size tells the driver that
  // room, and the driver sets it to the length it wrote.
  head->size = kMaxAddressLength;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(request);
  if (::ioctl(fd, SIOCETHTOOL, &ifr) != 0) return std::nullopt;
  HardwareAddress a{};
  // Addresses shorter than HardwareAddress are refused, and longer ones keep only their first
  // bytes; an all-zero answer counts as none.
  if (head->size < a.size()) return std::nullopt;
  std::memcpy(a.data(), request + offsetof(ethtool_perm_addr, data), a.size());
  if (std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return a;
}

}  // namespace

std::vector<HardwareAddress> physical_adapters(std::vector<LinkEntry> links,
                                               const std::filesystem::path& sys_class_net) {
  // Sorted by interface index, stable for equal ones, so the address order in the fingerprint does
  // not follow the order the system listed the links in.
  std::stable_sort(links.begin(), links.end(),
                   [](const LinkEntry& a, const LinkEntry& b) { return a.index < b.index; });
  std::vector<HardwareAddress> out;
  for (const LinkEntry& link : links) {
    // A name that could leave the folder is no interface of ours.
    if (link.name.empty() || link.name.find('/') != std::string::npos || link.name == "." ||
        link.name == "..") {
      continue;
    }
    const std::filesystem::path adapter = sys_class_net / link.name;
    std::error_code ec;
    // Only interfaces with a device entry under sysfs are kept, that is, those backed by a device.
    if (!std::filesystem::exists(adapter / "device", ec)) continue;
    if (link.permanent) {
      out.push_back(*link.permanent);
      continue;
    }
    // Without a permanent address from the driver, the current one is used only when the kernel
    // does not report it as assigned some other way.
    if (!current_address_is_permanent(adapter)) continue;
    HardwareAddress a{};
    std::copy_n(link.address.begin(), a.size(), a.begin());
    out.push_back(a);
  }
  return out;
}

std::optional<std::string> SystemIdentity::machine_id() const {
  for (const auto& path : m_paths.machine_id_files) {
    const std::optional<std::string> content = read_small_file(path);
    // A file that cannot be read, is not UTF-8 or holds only white space falls through to the next
    // path in order.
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
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<LinkEntry> links;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    LinkEntry link;
    link.name = it->ifa_name;
    link.index = ll->sll_ifindex;
    std::copy(std::begin(ll->sll_addr), std::end(ll->sll_addr), link.address.begin());
    // Without a probe socket no link gets a permanent address, and each falls back to the
    // assign-type check.
    if (probe >= 0) link.permanent = permanent_address(probe, link.name);
    links.push_back(std::move(link));
  }
  ::freeifaddrs(list);
  if (probe >= 0) ::close(probe);
  return physical_adapters(std::move(links), m_paths.sys_class_net);
}

std::string SystemIdentity::host_name() const {
  // Two spare bytes and a length one short leave a terminating zero even when gethostname
  // truncates without writing one.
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
  // Each part has a fixed fallback (the literal no-machine-uid, an empty adapter list, an empty
  // host name), so a missing part still leaves its separators in place.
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
