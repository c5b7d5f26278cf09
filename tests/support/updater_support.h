// Real minisign key pairs and signatures made by the minisign tool at test time, gzip tar
// packages made with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <algorithm>
#include <vector>

#include "test_support.h"

namespace harbix::updater::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_text(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string base64(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

inline void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + cmd);
}

// A key pair made by `minisign -G` (no password).
class KeyPair {
 public:
  KeyPair(const fs::path& folder, const std::string& name) : m_folder(folder / name) {
    fs::create_directories(m_folder);
    run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "'");
  }
  // The key as the updater is configured with it: Base64 of the key file.
  std::string configured() const { return base64(read_text(pub())); }
  // Base64 of the signature file of `data`, prehashed or in the legacy form; the trusted
  // comment names the release as the updater tests offer it.
  std::string sign(
      std::string_view data, bool legacy = false,
      const std::string& trusted = "timestamp:1 version:1.0.13 file:harbix.tar.gz") const {
    const auto file = m_folder / "signed";
    write_text(file, data);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
        file.string() + "' -t '" + trusted + "'");
    return base64(read_text(file.string() + ".minisig"));
  }
  fs::path pub() const { return m_folder / "key.pub"; }
  fs::path sec() const { return m_folder / "key.sec"; }

 private:
  fs::path m_folder;
};

struct TarEntry {
  std::string name;
  unsigned type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
  std::string content;
  std::string link;       // symlink target
  bool hardlink = false;  // a hard link to `link`
};

// A tar of `entries`, gzip-compressed unless `gzip` is false.
inline std::string make_package(const std::vector<TarEntry>& entries, bool gzip = true) {
  ::archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open_memory");
  for (const auto& e : entries) {
    ::archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0755);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.hardlink) archive_entry_set_size(entry, e.content.size());
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hardlink)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace harbix::updater::testing
