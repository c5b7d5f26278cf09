// An archive over a private data folder: "data/harbix" inside a temporary folder, which the
// first append creates. Tests that inject faults or fix the time build their own Archive over
// data_dir() with their file system and clock.
#pragma once

#include <string>

#include "archive/archive.h"
#include "test_support.h"

namespace harbix::testing {

class DataDirTest {
 public:
  const TempDir& dir() const { return m_dir; }
  std::string data_dir() const { return m_dir / "data/harbix"; }
  std::string log_path() const { return m_dir / "data/harbix/archive.log.jsonl"; }
  // Over the real file system and clock.
  archive::Archive& archive() { return m_archive; }

 private:
  TempDir m_dir;
  archive::Archive m_archive{data_dir(), real_fs(), real_clock()};
};

}  // namespace harbix::testing
