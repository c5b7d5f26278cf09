// The machine fingerprint that keys the settings file: a SHA-256 over the build's prefix, the
// machine id, the physical network adapters' addresses and the host name. Never logged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harbix::crypto {

using HardwareAddress = std::array<std::uint8_t, 6>;

// Where the machine's identity comes from: the system on a real run, a fake in tests (a file
// "made on another machine" is one made under another source).
class IdentitySource {
 public:
  virtual ~IdentitySource() = default;
  // Trimmed; nothing when unreadable, empty or not initialised.
  virtual std::optional<std::string> machine_id() const = 0;
  // In the order the fingerprint takes them; empty when the list cannot be had.
  virtual std::vector<HardwareAddress> adapters() const = 0;
  // UTF-8; empty when the query fails.
  virtual std::string host_name() const = 0;
};

// One AF_PACKET entry of getifaddrs, as the adapter filter sees it.
struct LinkEntry {
  std::string name;
  int index = 0;
  std::array<std::uint8_t, 8> address{};  // sll_addr as the kernel fills it
  // The adapter's burned-in address (ETHTOOL_GPERMADDR); nothing when it cannot be read.
  std::optional<HardwareAddress> permanent = std::nullopt;
};

// Physical interfaces only (those with `sys_class_net`/NAME/device), in interface-index order,
// each its permanent address, else the first 6 bytes of its current address when the kernel
// calls that one permanent (`sys_class_net`/NAME/addr_assign_type 0, or unknown); an adapter
// with neither is left out. Virtual interfaces come and go (containers, VPNs), and random
// addresses change with every network joined: either would change the key with them.
std::vector<HardwareAddress> physical_adapters(std::vector<LinkEntry> links,
                                               const std::filesystem::path& sys_class_net);

// The system's identity: the first usable machine-id file, getifaddrs filtered by
// physical_adapters, gethostname. The paths are parameters so tests can point them elsewhere.
class SystemIdentity final : public IdentitySource {
 public:
  struct Paths {
    std::vector<std::filesystem::path> machine_id_files{"/etc/machine-id",
                                                        "/var/lib/dbus/machine-id"};
    std::filesystem::path sys_class_net{"/sys/class/net"};
  };

  SystemIdentity() = default;
  explicit SystemIdentity(Paths paths) : m_paths(std::move(paths)) {}

  std::optional<std::string> machine_id() const override;
  std::vector<HardwareAddress> adapters() const override;
  std::string host_name() const override;

 private:
  Paths m_paths;
};

const IdentitySource& system_identity();

// PREFIX ":" machine id (or "no-machine-uid") ":" adapters as "0A:1B:2C:3D:4E:5F" joined with ","
// ":" host name.
std::string fingerprint_text(const IdentitySource& source);

// SHA-256 of fingerprint_text, 64 lower-case hexadecimal digits. Computed anew on every call.
std::string machine_fingerprint(const IdentitySource& source);
std::string machine_fingerprint();

}  // namespace harbix::crypto
