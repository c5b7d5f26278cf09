// The updater's own texts (the page shows them in its update row).
#pragma once

#include <string_view>

namespace harbix::updater::texts {

// Returned by run_install when check finds no newer release.
inline constexpr std::string_view kNoUpdate = "暂未检测到可用更新，请稍后重试";
// Answered at once by install_update while m_installing is already set.
inline constexpr std::string_view kInProgress = "更新正在进行中";

// Texts ending in ": " are passed to fail together with a detail, such as the HTTP status code or
// the client's error text.
inline constexpr std::string_view kCheckFailed = "Update check failed: ";
inline constexpr std::string_view kManifestStatus = "Update manifest request failed with status: ";
inline constexpr std::string_view kManifestNotJson = "The update manifest is not valid JSON: ";
inline constexpr std::string_view kManifestNotObject = "The update manifest is not a JSON object";
inline constexpr std::string_view kManifestNoVersion = "The update manifest has no version";
inline constexpr std::string_view kManifestBadVersion =
    "The update manifest's version is not a semantic version: ";
inline constexpr std::string_view kManifestBadDate =
    "The update manifest's pub_date is not an RFC 3339 date: ";
inline constexpr std::string_view kManifestNoPlatform = "The update manifest has no entry for ";
inline constexpr std::string_view kManifestNoPackage =
    "The update manifest has no package url or signature for ";

inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kDownloadFailed = "Download failed: ";
// The size named here has to agree with kMaxPackage in updater.h, which is 512 MiB.
inline constexpr std::string_view kTooLarge = "The update package is larger than 512 MiB";

inline constexpr std::string_view kBadPublicKey = "The updater's public key is not usable";
inline constexpr std::string_view kBadSignature = "The update signature is not readable";
// Returned when the signature's key id differs from the public key's, before any cryptographic
// check runs.
inline constexpr std::string_view kOtherKey = "The update was signed with another key";
inline constexpr std::string_view kSignatureMismatch =
    "The update signature does not match the package";
inline constexpr std::string_view kTrustedCommentMismatch =
    "The update signature's trusted comment does not match";
// This text and the next come from check_signed_version in updater.cpp, which runs only after both
// signatures have passed.
inline constexpr std::string_view kNoSignedVersion =
    "The update signature's trusted comment names no version";
inline constexpr std::string_view kSignedVersionMismatch =
    "The update was signed as another version: ";

// Returned when the package's first two bytes are not the gzip magic, before libarchive reads
// anything.
inline constexpr std::string_view kInvalidGzip =
    "Package is not a gzip archive: invalid gzip header";
inline constexpr std::string_view kBadEntry = "The package holds an entry that is not allowed: ";
inline constexpr std::string_view kNoExecutable = "The package holds no harbix executable";
inline constexpr std::string_view kExtractFailed = "The package cannot be read: ";
inline constexpr std::string_view kWriteFailed = "The update cannot be written: ";
// Used both by install_package and by start_program when the path read at start is empty.
inline constexpr std::string_view kNoExecutablePath = "The program's own path is not known";
inline constexpr std::string_view kRestartFailed = "The program cannot be started again: ";

}  // namespace harbix::updater::texts
