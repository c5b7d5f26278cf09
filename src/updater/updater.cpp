/*
 * Implements the Updater. check fetches the manifest for the build's target and arch and returns a
 * Release only when that release is newer than the running version. run_install then downloads the
 * package while emitting progress events, verifies its minisign signature and the version named in
 * its trusted comment, installs it, and calls the restart hook. check_update and install_update
 * run this work on a NetworkJobs thread, and m_installing lets only one install run at a time. The
 * file also holds the JSON schemas for the two payloads and the request limits that every transfer
 * shares.
 */
#include "updater/updater.h"

#include <charconv>
#include <cstdlib>

#include "core/json/record.h"
#include "harbix/build_config.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/texts.h"

// The tables of the check's answer and the progress payload; they are only written. What is
// absent is null.
namespace harbix::json {

template <>
struct RecordSchema<updater::UpdateCheckResult> {
  static const Schema<updater::UpdateCheckResult>& get() {
    using updater::UpdateCheckResult;
    static const Field<UpdateCheckResult> fields[] = {
        field<&UpdateCheckResult::available>("available", kRequired),
        field<&UpdateCheckResult::version>("version", kRequired),
        field<&UpdateCheckResult::notes>("notes", kRequired),
        field<&UpdateCheckResult::date>("date", kRequired),
    };
    static const Schema<UpdateCheckResult> schema{"UpdateCheckResult", fields,
                                                  [] { return UpdateCheckResult{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<updater::DownloadProgress> {
  static const Schema<updater::DownloadProgress>& get() {
    using updater::DownloadProgress;
    static const Field<DownloadProgress> fields[] = {
        field<&DownloadProgress::chunk, Count>("chunk", kRequired),
        field<&DownloadProgress::total, OptionalKind<std::uint64_t, Count>>("total", kRequired),
    };
    static const Schema<DownloadProgress> schema{"DownloadProgress", fields,
                                                 [] { return DownloadProgress{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::updater {

namespace {

const std::string kUserAgent = std::string(build::product_name) + "-updater/" +
                               std::string(build::version);

// An unsigned decimal Content-Length; nothing for anything else.
std::optional<std::uint64_t> content_length(const net::ResponseHead& head) {
  // A value with a sign, blanks or trailing text fails from_chars or the end check, as does a
  // value that overflows. So "12 " and "-1" give nothing, and the download then reports no total.
  auto text = head.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// Any 2xx status is success; every other status fails.
bool success(long status) { return status >= 200 && status <= 299; }

// The version a release was signed as: the "version:" field of the signature's trusted comment,
// whose fields are separated by blanks ("version:1.0.13 file:harbix.tar.gz").
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  // Walks the blank-separated fields and returns the first one that starts with "version:" and has
  // text after it. For "file:harbix.tar.gz version:1.0.13" it skips the file field and returns
  // "1.0.13". A bare "version:" field is skipped.
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField) && field.size() > kField.size())
      return field.substr(kField.size());
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end);
  }
  return std::nullopt;
}

// The manifest is not signed: only the version the signature covers may say which release a
// package is, or an old package could be offered under a newer number.
Status check_signed_version(std::string_view trusted_comment, const Release& release,
                            const Version& current) {
  const auto version = signed_version(trusted_comment);
  if (!version) return fail(std::string(texts::kNoSignedVersion));
  const auto parsed = parse_version(*version);
  // The signed version must equal the manifest's text exactly, must parse, and must be newer than
  // the running one. With 1.0.12 running, a signature for "1.0.12" fails. A manifest saying
  // "1.0.13" over a package signed "v1.0.13" also fails, because the texts differ.
  if (*version != release.version || !parsed || compare(*parsed, current) <= 0)
    return fail(texts::kSignedVersionMismatch, *version);
  return {};
}

// Every transfer gets the same connect timeout and low-speed cutoff: it ends after 30 seconds
// below 1024 bytes a second. The abort signal is stored as a pointer, so the signal must outlive
// the request.
net::HttpRequest limited_get(std::string url, const net::AbortSignal& abort) {
  net::HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"User-Agent", kUserAgent}};
  r.connect_timeout = kConnectLimit;
  r.low_speed_bytes = kLowSpeedBytes;
  r.low_speed_time = kLowSpeedTime;
  r.abort = &abort;
  return r;
}

}  // namespace

json::Value UpdateCheckResult::to_json() const { return json::write_value(*this); }
json::Value DownloadProgress::to_json() const { return json::write_value(*this); }

std::string fill_endpoint(std::string_view endpoint, std::string_view target,
                          std::string_view arch) {
  std::string out(endpoint);
  for (auto [key, value] : {std::pair{std::string_view("{{target}}"), target},
                            std::pair{std::string_view("{{arch}}"), arch}}) {
    // The search resumes after the inserted value, so a value that contains the key is not
    // replaced again. For example, "/api/{{target}}/x" with target "linux" gives "/api/linux/x".
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  }
  return out;
}

UpdaterSettings program_updater_settings(std::string_view service_base, std::string_view public_key,
                                         std::string executable) {
  UpdaterSettings s;
  // kEndpointPath is appended as it stands, so a trailing slash in service_base produces a double
  // slash in the URL.
  s.endpoint = std::string(service_base) + std::string(kEndpointPath);
  s.public_key = std::string(public_key);
#ifdef HARBIX_TEST_ROUTES
  // Only builds that define HARBIX_TEST_ROUTES read this variable. An unset or empty variable
  // keeps the product key.
  if (const char* key = std::getenv(kTestKeyVariable); key && *key) s.public_key = key;
#endif
  s.current_version = std::string(build::version);
  s.target = std::string(build::update_target);
  s.arch = std::string(build::update_arch);
  s.executable = std::move(executable);
  return s;
}

Updater::Updater(UpdaterSettings settings, net::HttpClient& http, net::NetworkJobs& jobs,
                 platform::EventSink& events, Restart restart)
    : m_settings(std::move(settings)),
      m_http(http),
      m_jobs(jobs),
      m_events(events),
      m_restart(std::move(restart)) {}

Result<std::optional<Release>> Updater::check(const net::AbortSignal& abort) {
  auto current = parse_version(m_settings.current_version);
  // The running version is parsed before any request. An unparsable build version or an empty
  // endpoint fails without any network traffic.
  if (!current || m_settings.endpoint.empty())
    return fail(texts::kCheckFailed, "the updater has no usable settings");
  auto request = limited_get(fill_endpoint(m_settings.endpoint, m_settings.target, m_settings.arch),
                             abort);
  request.headers.push_back({"Accept", "application/json"});
  // The manifest body is capped at 1 MiB.
  request.max_body = 1024 * 1024;
  auto response = m_http.perform(request);
  if (!response) return fail(texts::kCheckFailed, response.error());
  if (!success(response->status))
    return fail(texts::kManifestStatus, std::to_string(response->status));
  // The platform key is the target and arch joined by '-', for example "linux-x86_64".
  auto release = read_manifest(response->body, m_settings.target + "-" + m_settings.arch);
  if (!release) return std::move(release).take_error();
  // The order of these checks matters. An older or equal release means "no update" even when its
  // entry lacks a url or signature; only a newer release with something missing is an error.
  if (compare(release->parsed, *current) <= 0) return std::optional<Release>();
  if (!release->missing.empty()) return fail(std::move(release->missing));
  return std::optional<Release>(std::move(release).value());
}

Result<UpdateCheckResult> Updater::run_check(const net::AbortSignal& abort) {
  auto offered = check(abort);
  if (!offered) return std::move(offered).take_error();
  UpdateCheckResult r;
  if (const auto& release = offered.value()) {
    r.available = true;
    r.version = release->version;
    r.notes = release->notes;
    r.date = release->date;
  }
  return r;
}

Result<std::string> Updater::download(const Release& release, const net::AbortSignal& abort) {
  auto request = limited_get(release.url, abort);
  request.headers.push_back({"Accept", "application/octet-stream"});
  std::string package;
  std::optional<long> refused;
  bool too_large = false;
  std::optional<std::uint64_t> total;
  bool started = false;
  // Called for each body piece; returning false stops the transfer. The first call inspects the
  // status and Content-Length. The flags it sets are checked before the response result, so a
  // stopped download is reported by its own reason.
  request.on_body = [&](const net::ResponseHead& head, std::string_view piece) {
    if (!started) {
      started = true;
      if (!success(head.status)) {
        refused = head.status;
        return false;
      }
      const auto length = content_length(head);
      // A declared length above kMaxPackage stops the transfer before any byte is kept. When the
      // header is absent, the running size check below still enforces the cap.
      if (length && *length > kMaxPackage) {
        too_large = true;
        return false;
      }
      total = length;
    }
    // The check runs before append, so package never exceeds kMaxPackage. With 512 MiB minus 10
    // bytes already held, a 16-byte piece stops the download.
    if (package.size() + piece.size() > kMaxPackage) {
      too_large = true;
      return false;
    }
    package.append(piece);
    // Each event carries only that piece's size, so the bytes received so far are the sum of all
    // chunks.
    m_events.emit_all(kProgressEvent,
                      json::write_compact(DownloadProgress{piece.size(), total}.to_json()));
    return true;
  };
  auto response = m_http.perform(request);
  if (refused) return fail(texts::kDownloadStatus, std::to_string(*refused));
  if (too_large) return fail(std::string(texts::kTooLarge));
  if (!response) return fail(texts::kDownloadFailed, response.error());
  if (!success(response->status))
    return fail(texts::kDownloadStatus, std::to_string(response->status));
  return package;
}

Status Updater::run_install(const net::AbortSignal& abort) {
  auto offered = check(abort);
  if (!offered) return std::move(offered).take_error();
  if (!offered.value()) return fail(std::string(texts::kNoUpdate));
  const Release& release = *offered.value();
  auto package = download(release, abort);
  if (!package) return std::move(package).take_error();
  // kReadyEvent is sent as soon as the bytes are in, before the key is read or the signature
  // checked, so a failure can still follow it.
  m_events.emit_all(kReadyEvent, platform::kNullPayload);
  auto key = read_public_key(m_settings.public_key);
  if (!key) return std::move(key).take_error();
  std::string trusted_comment;
  if (auto s = verify_signature(key.value(), package.value(), release.signature, &trusted_comment);
      !s)
    return s;
  // check() has parsed the running version already.
  const Version current = *parse_version(m_settings.current_version);
  // This runs after verify_signature, so the trusted comment it reads is already known to be
  // signed.
  if (auto s = check_signed_version(trusted_comment, release, current); !s) return s;
  if (auto s = install_package(package.value(), m_settings.executable); !s) return s;
  // Without a restart hook, a successful install simply answers success.
  return m_restart ? m_restart() : Status();
}

void Updater::check_update(std::function<void(Result<UpdateCheckResult>)> done) {
  const bool started = m_jobs.start(
      [this, done](const net::AbortSignal& abort) { done(run_check(abort)); });
  // When the job runner refuses the work, done is called at once on the caller's thread with an
  // aborted error.
  if (!started) done(fail(texts::kCheckFailed, net::kAborted));
}

void Updater::install_update(std::function<void(Status)> done) {
  // exchange sets the flag and reports whether it was already set, so two concurrent calls cannot
  // both get past this point.
  if (m_installing.exchange(true)) {
    done(fail(std::string(texts::kInProgress)));
    return;
  }
  const bool started = m_jobs.start([this, done](const net::AbortSignal& abort) {
    Status s = run_install(abort);
    // After a successful install the process is ending: no second install may start.
    if (!s) m_installing.store(false);
    done(std::move(s));
  });
  if (!started) {
    // The flag is cleared when the job never starts, so a later install can try again.
    m_installing.store(false);
    done(fail(texts::kDownloadFailed, net::kAborted));
  }
}

}  // namespace harbix::updater
