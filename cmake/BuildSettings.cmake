# The build's identity and constants, in one place. They become build_config.h.
#
# The cipher suffix and fingerprint prefix key the settings file: every build that must read
# another build's settings on the same machine has to use the same two values. Do not change them.

set(HARBIX_PRODUCT_NAME "Harbix")
set(HARBIX_VERSION "${PROJECT_VERSION}")
set(HARBIX_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(HARBIX_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(HARBIX_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(HARBIX_IDENTIFIER "com.harbix.app")
set(HARBIX_AUTHORS "vardo")
set(HARBIX_DESCRIPTION "Harbix — 让微信、QQ 下载的文件自动归位")
set(HARBIX_MODULE_NAME "harbix")

set(HARBIX_SERVICE_BASE_URL "https://service.harbix.app")

# The minisign public key (key id 65EDCCA972108F3A) against which downloaded updates are checked,
# in the text form the updater reads: Base64 of its two lines. Its secret half signs releases and
# is never part of the tree.
set(HARBIX_UPDATER_PUBLIC_KEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDY1RURDQ0E5NzIxMDhGM0EKUldRNmp4QnlxY3p0WllrWjlWMmIzZU53Z013WmVNem5BUS8zMU1kNFdnSHBwcTdyNlFuZGFUYzkK")

set(HARBIX_DEFAULT_HELP_QQ "800123456")
set(HARBIX_DEFAULT_HELP_EMAIL "support@harbix.app")
set(HARBIX_DEFAULT_HELP_WEBSITE "https://harbix.app")

set(HARBIX_CIPHER_KEY_SUFFIX "hX7q2M")
set(HARBIX_FINGERPRINT_PREFIX "HB")

# This build runs on Linux: reports and update look-ups name it so.
set(HARBIX_REPORT_PLATFORM "linux")
set(HARBIX_UPDATE_TARGET "linux")
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" HARBIX_UPDATE_ARCH)
if(HARBIX_UPDATE_ARCH STREQUAL "amd64")
  set(HARBIX_UPDATE_ARCH "x86_64")
endif()

# --- checks of form --------------------------------------------------------------------------
string(LENGTH "${HARBIX_CIPHER_KEY_SUFFIX}" _suffix_length)
if(NOT _suffix_length EQUAL 6 OR NOT HARBIX_CIPHER_KEY_SUFFIX MATCHES "^[A-Za-z0-9!#-/:-@_~]+$")
  message(FATAL_ERROR "HARBIX_CIPHER_KEY_SUFFIX must be 6 ASCII letters, digits or punctuation")
endif()
if(NOT HARBIX_FINGERPRINT_PREFIX MATCHES "^[A-Za-z][A-Za-z]$")
  message(FATAL_ERROR "HARBIX_FINGERPRINT_PREFIX must be 2 ASCII letters")
endif()
if(NOT HARBIX_SERVICE_BASE_URL MATCHES "^https://[^/]+(/.*[^/])?$")
  message(FATAL_ERROR "HARBIX_SERVICE_BASE_URL must be an https address without a trailing slash")
endif()
string(LENGTH "${HARBIX_UPDATER_PUBLIC_KEY}" _pubkey_length)
# 152 characters when the key file's comment ends "key: ID", 151 for minisign's own "key ID".
if(NOT (_pubkey_length EQUAL 152 OR _pubkey_length EQUAL 151) OR
   NOT HARBIX_UPDATER_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "HARBIX_UPDATER_PUBLIC_KEY must be 151 or 152 characters of Base64 without padding")
endif()
foreach(v HARBIX_DEFAULT_HELP_QQ HARBIX_DEFAULT_HELP_EMAIL HARBIX_DEFAULT_HELP_WEBSITE)
  if("${${v}}" STREQUAL "")
    message(FATAL_ERROR "${v} must not be empty")
  endif()
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_config.h.in"
               "${PROJECT_BINARY_DIR}/generated/harbix/build_config.h" @ONLY)
add_library(harbix_build_config INTERFACE)
target_include_directories(harbix_build_config INTERFACE "${PROJECT_BINARY_DIR}/generated")
