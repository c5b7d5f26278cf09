/*
 * Tests for the machine fingerprint, built from a FakeIdentity or the real SystemIdentity.
 * fingerprint_text joins "HB:", the machine id (or "no-machine-uid" when there is none), the
 * adapter addresses and the host name, all separated by colons. Each address is written as
 * upper-case hex bytes joined by colons, and addresses are joined by commas. machine_fingerprint
 * turns that text into a 64-character lower-case hex digest, and derive_key turns a digest into 32
 * bytes. SystemIdentity reads the machine id from the first usable file in a list of paths.
 * physical_adapters keeps only links that have a device folder under the net folder, orders them
 * by index and prefers the permanent address.
 */
#include "crypto/fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "test_support.h"

#include "crypto/cipher.h"
#include "crypto_support.h"

namespace harbix::crypto {
namespace {

namespace fs = std::filesystem;

using testing::FakeIdentity;

// Every field is set here, so each case below clears just one field and its expected text differs
// from "all present" in one segment only.
FakeIdentity full_identity() {
  FakeIdentity f;
  f.id = "4c1f0e7a9b2d4e6f8a0b1c2d3e4f5a6b";
  // The two addresses appear in the text in this list order, as
  // "0A:1B:2C:3D:4E:5F,00:16:3E:AA:BB:CC".
  f.list = {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {0x00, 0x16, 0x3E, 0xAA, 0xBB, 0xCC}};
  f.host = "工作站-01";
  return f;
}

// Digests computed with Python's hashlib over the texts below.
TEST(Fingerprint, TextAndDigestFromFakeIdentity) {
  // One row per variant. `what` is streamed into each failure message so the failing row can be
  // told apart.
  struct Case {
    const char* what;
    FakeIdentity identity;
    const char* text;
    const char* digest;
  };
  // Each variant copies the full identity and empties one field: a reset optional id, an empty
  // adapter list, or an empty host name.
  FakeIdentity no_id = full_identity();
  no_id.id.reset();
  FakeIdentity no_adapters = full_identity();
  no_adapters.list.clear();
  FakeIdentity no_host = full_identity();
  no_host.host.clear();
  // A missing part changes only its own segment and never drops a separator. No id gives
  // "HB:no-machine-uid:...", no adapters gives "::" between id and host, and no host leaves a
  // trailing colon.
  const Case cases[] = {
      {"all present", full_identity(),
       "HB:4c1f0e7a9b2d4e6f8a0b1c2d3e4f5a6b:0A:1B:2C:3D:4E:5F,00:16:3E:AA:BB:CC:工作站-01",
       "63397b8e7d3c811fa13f36feedd5e3c2870f4a0e85673d92407297cb75e41f2a"},
      {"no machine id", no_id, "HB:no-machine-uid:0A:1B:2C:3D:4E:5F,00:16:3E:AA:BB:CC:工作站-01",
       "e7446c56ed213d3b091fb209afd60cd29c356a749ac10766fadb1b96c9868144"},
      {"no adapters", no_adapters, "HB:4c1f0e7a9b2d4e6f8a0b1c2d3e4f5a6b::工作站-01",
       "f82370bde677aea1558bbc6b297d9136c19d39b090ac196c4766b092abd603a9"},
      {"no host name", no_host,
       "HB:4c1f0e7a9b2d4e6f8a0b1c2d3e4f5a6b:0A:1B:2C:3D:4E:5F,00:16:3E:AA:BB:CC:",
       "34029e7814858bab1c63e1b17c95dc3ef9a8c2e7da7980dc8c7985c1d02a01bd"},
  };
  // Text and digest are checked on the same identity, so a digest mismatch with a matching text
  // points at the hashing rather than the formatting.
  for (const Case& c : cases) {
    EXPECT_EQ(fingerprint_text(c.identity), c.text) << c.what;
    EXPECT_EQ(machine_fingerprint(c.identity), c.digest) << c.what;
  }
}

// Uses the real machine, so only the shape is checked: 64 characters, all from lower-case hex.
TEST(Fingerprint, SystemIdentityGivesStableWellFormedFingerprint) {
  const std::string a = machine_fingerprint();
  EXPECT_EQ(a.size(), 64u);
  // find_first_not_of returns npos only when every character is in the set, so upper-case hex
  // would fail here.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call must give the same digest: reading the system identity must be deterministic.
  EXPECT_EQ(machine_fingerprint(), a);
  EXPECT_EQ(derive_key(a).size(), 32u);
}

// m_tmp is declared before m_dir, and members are built in declaration order, so m_dir is taken
// from a folder that already exists.
class TempFolder : public ::testing::Test {
 protected:
  void write(const fs::path& path, const std::string& content) {
    testing::write_file(path, content);
  }
  testing::TempDir m_tmp;
  fs::path m_dir{m_tmp.path()};
};

using MachineId = TempFolder;

// The id files are tried in list order. A file is used when its text, trimmed of whitespace on
// both sides, is non-empty, valid UTF-8 and not "uninitialized"; otherwise the next file is read.
TEST_F(MachineId, FirstUsableFileTrimmed) {
  const fs::path first = m_dir / "etc-machine-id";
  const fs::path second = m_dir / "dbus-machine-id";
  struct Case {
    const char* what;
    std::optional<std::string> first;  // nothing: the file is missing
    std::optional<std::string> second;
    std::optional<std::string> expected;
  };
  // In "both unusable" the first file trims to nothing and the second does not exist, so
  // machine_id gives nullopt rather than an empty string.
  const Case cases[] = {
      {"first file, trimmed", " abc123\n", "def456\n", "abc123"},
      {"first missing", std::nullopt, "def456\n", "def456"},
      {"first empty", "\n", "def456", "def456"},
      {"first not initialised", "uninitialized\n", "def456", "def456"},
      {"first not UTF-8", "\xff\xfe", "def456", "def456"},
      {"both unusable", "  \n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both files are removed before each case so that a file written for an earlier case cannot
    // decide a later one.
    fs::remove(first);
    fs::remove(second);
    if (c.first) write(first, *c.first);
    if (c.second) write(second, *c.second);
    // The id paths are given in priority order. The net folder does not exist here and plays no
    // part in machine_id.
    const SystemIdentity identity(SystemIdentity::Paths{{first, second}, m_dir / "net"});
    EXPECT_EQ(identity.machine_id(), c.expected) << c.what;
  }
  // A missing machine id takes the fallback text in the fingerprint.
  const SystemIdentity none(SystemIdentity::Paths{{m_dir / "none"}, m_dir / "net"});
  // rfind with start 0 returning 0 is a prefix test: the text must begin with the fallback id.
  EXPECT_EQ(fingerprint_text(none).rfind("HB:no-machine-uid:", 0), 0u);
}

using Adapters = TempFolder;

// Only eth1 and wlan0 get a device/uevent file. lo, veth12ab and tun0 are bare folders and are
// left out.
TEST_F(Adapters, PhysicalOnlyInIndexOrder) {
  const fs::path net = m_dir / "net";
  write(net / "eth1" / "device" / "uevent", "");
  write(net / "wlan0" / "device" / "uevent", "");
  fs::create_directories(net / "lo");
  fs::create_directories(net / "veth12ab");
  fs::create_directories(net / "tun0");
  // Entries are listed out of index order. wlan0 carries eight bytes, and its expected address
  // keeps only the first six. "../net/eth1" (index 4) names a path that would lead to eth1's
  // folder, yet it does not appear in the result.
  const std::vector<LinkEntry> links = {
      {"wlan0", 3, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x77, 0x88}},
      {"lo", 1, {}},
      {"veth12ab", 7, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"eth1", 2, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      {"tun0", 9, {}},
      {"../net/eth1", 4, {1, 2, 3, 4, 5, 6}},
  };
  // eth1 (index 2) comes before wlan0 (index 3): the order follows the index, not the order of the
  // list.
  const std::vector<HardwareAddress> expected = {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F},
                                                 {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
  EXPECT_EQ(physical_adapters(links, net), expected);
  // When the net folder does not exist, no link counts as physical and the result is empty.
  EXPECT_TRUE(physical_adapters(links, m_dir / "no-such-folder").empty());
}

// Per-network random addresses must not change the key: the burned-in address stands for its
// adapter, and a current address the kernel says was not the adapter's own is left out.
TEST_F(Adapters, PermanentAddressesOnly) {
  const fs::path net = m_dir / "net";
  const HardwareAddress burned_in = {0x00, 0x16, 0x3E, 0x01, 0x02, 0x03};
  const HardwareAddress own = {0x00, 0x16, 0x3E, 0x04, 0x05, 0x06};
  const HardwareAddress unknown = {0x00, 0x16, 0x3E, 0x07, 0x08, 0x09};
  struct Adapter {
    const char* name;
    std::optional<std::string> assign_type;  // nothing: the file is missing
    std::optional<HardwareAddress> permanent;
    HardwareAddress current;
  };
  const Adapter adapters[] = {
      {"wlan0", "1\n", burned_in, {0x2A, 0x11, 0x22, 0x33, 0x44, 0x55}},  // random, burned-in known
      {"wlan1", "1\n", std::nullopt, {0x2A, 0x66, 0x77, 0x88, 0x99, 0xAA}},  // random
      {"eth5", "3\n", std::nullopt, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}},   // set by a user
      {"eth0", "0\n", std::nullopt, own},
      {"eth1", std::nullopt, std::nullopt, unknown},
  };
  std::vector<LinkEntry> links;
  // Indexes rise in table order, so the expected vector follows the table order.
  int index = 1;
  for (const Adapter& a : adapters) {
    write(net / a.name / "device" / "uevent", "");
    if (a.assign_type) write(net / a.name / "addr_assign_type", *a.assign_type);
    // The address starts empty and is filled by copying, so the six current bytes land at the
    // front of the address.
    LinkEntry link{a.name, index++, {}, a.permanent};
    std::copy(a.current.begin(), a.current.end(), link.address.begin());
    links.push_back(link);
  }
  EXPECT_EQ(physical_adapters(links, net), (std::vector<HardwareAddress>{burned_in, own, unknown}));
}

// The burned-in addresses the system reads are those ethtool reports.
TEST(SystemAdapters, ReadThePermanentAddressesEthtoolReports) {
  const std::vector<HardwareAddress> read = SystemIdentity().adapters();
  int compared = 0;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    // The same device-folder test that physical_adapters applies, so virtual links are not
    // compared.
    if (!fs::exists(entry.path() / "device")) continue;
    const std::string name = entry.path().filename().string();
    // The name is wrapped in single quotes inside the shell command, and stderr is discarded so
    // only ethtool's answer is read.
    FILE* out = ::popen(("ethtool -P '" + name + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    // An adapter is skipped unless the first output line gives all six bytes, for example when
    // ethtool is absent or prints something else.
    unsigned b[6];
    if (!got || std::sscanf(line, "Permanent address: %x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2],
                            &b[3], &b[4], &b[5]) != 6)
      continue;
    HardwareAddress a{};
    for (int i = 0; i < 6; ++i) a[i] = static_cast<std::uint8_t>(b[i]);
    // An all-zero address is ethtool's way of saying the driver has no permanent address.
    if (a == HardwareAddress{}) continue;  // the driver knows none
    EXPECT_NE(std::find(read.begin(), read.end(), a), read.end()) << name;
    ++compared;
  }
  // With nothing compared, the test is reported as skipped rather than passing vacuously.
  if (compared == 0) GTEST_SKIP() << "no adapter with a permanent address that ethtool reads";
}

}  // namespace
}  // namespace harbix::crypto
