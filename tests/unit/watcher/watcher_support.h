// Shared by the watch-task tests: an archive over an isolated data folder (so the archive log is
// the test's own), the archive entries as read back, captured log lines and recorded events.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "archive/archive_queries.h"
#include "core/log.h"
#include "platform/headless_app.h"
#include "watch_support.h"

namespace harbix::testing {

struct LoggedLine {
  spdlog::level::level_enum level;
  std::string text;
};

class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  Watched<std::vector<LoggedLine>> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LoggedLine line{msg.level, std::string(msg.payload.begin(), msg.payload.end())};
    lines.update([&](auto& all) { all.push_back(std::move(line)); });
  }
  void flush_() override {}
};

// The data folder, the "watcher" log and the application's events of one test.
class WatchEnvironment {
 public:
  // `fs` and `clock` are the archive's, so the tasks filing into it use them too.
  WatchEnvironment(Fs& fs, Clock& clock) : archive(m_data / "harbix", fs, clock) {
    m_logger = harbix::log::get("watcher");
    m_sink = std::make_shared<CapturingSink>();
    m_logger->sinks().push_back(m_sink);
    m_logger->set_level(spdlog::level::info);
    app.set_event_listener([this](const platform::HeadlessApp::Event& e) {
      events.update([&](auto& all) { all.push_back(e); });
    });
  }
  // Call after every watcher has stopped: the sink list is not changed while others log.
  ~WatchEnvironment() {
    auto& sinks = m_logger->sinks();
    std::erase(sinks, m_sink);
  }

  std::vector<archive::ArchiveEntry> entries() const {
    return archive::read_archive_entries(archive.log_path());
  }

  std::vector<archive::ArchiveEntry> entries_from(const std::string& src) const {
    std::vector<archive::ArchiveEntry> out;
    for (auto& e : entries()) {
      if (e.src == src) out.push_back(e);
    }
    return out;
  }

  // Waits until `count` filings have been announced.
  bool wait_events(std::size_t count) {
    return events.wait_for([&](const auto& all) { return all.size() >= count; });
  }

  std::vector<LoggedLine> logged() { return m_sink->lines.snapshot(); }

 private:
  TempDir m_data;

 public:
  archive::Archive archive;
  platform::HeadlessApp app;
  Watched<std::vector<platform::HeadlessApp::Event>> events;

 private:
  std::shared_ptr<spdlog::logger> m_logger;
  std::shared_ptr<CapturingSink> m_sink;
};

}  // namespace harbix::testing
