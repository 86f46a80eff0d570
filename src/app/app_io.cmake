# qel_app_io: the parts of the desktop program's backups, imports and update
# checker that need no App (archive format, CSV and ssh_config parsing, semver,
# update manifest and download), so the command line and the tests use them
# directly.
if(NOT TARGET qel_app_io)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  find_package(CURL REQUIRED)
  qel_add_package(app_io
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/backup_archive.cpp
      ${CMAKE_CURRENT_LIST_DIR}/backup_rotation.cpp
      ${CMAKE_CURRENT_LIST_DIR}/connection_import.cpp
      ${CMAKE_CURRENT_LIST_DIR}/csv_import.cpp
      ${CMAKE_CURRENT_LIST_DIR}/csv_reader.cpp
      ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ssh_config_import.cpp
      ${CMAKE_CURRENT_LIST_DIR}/update_client.cpp
      ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
    DEPS
      qel_utils
      PkgConfig::LIBZIP
      CURL::libcurl
      OpenSSL::Crypto
      fmt::fmt)
endif()
