# qel_app_io: backups, connection imports and the update client — the parts of
# the desktop program that need no App (archive format, staged restore, CSV and
# ssh_config parsing, semver, update manifest and verified download, and the
# dialog-driven export and import over the window shell interface), so the
# command line and the tests use them directly. Included from src/app.
if(NOT TARGET qel_app_io)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  find_package(CURL REQUIRED)
  qel_add_package(app_io
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/app_backup.cpp
      ${CMAKE_CURRENT_LIST_DIR}/app_import.cpp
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
      qel_platform
      qel_sshmanager
      qel_utils
      qel_version
      PkgConfig::LIBZIP
      CURL::libcurl
      OpenSSL::Crypto
      fmt::fmt)

  # The update server whose "/qel/stable.json" the desktop program checks; the
  # environment variable QEL_UPDATE_SERVER overrides it at run time. HTTPS only.
  # Empty (the default) means no server: a build for distribution sets its own.
  set(QEL_UPDATE_SERVER "" CACHE STRING "Update server of the desktop program")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/app_update.cpp PROPERTIES
    COMPILE_DEFINITIONS "QEL_DEFAULT_UPDATE_SERVER=\"${QEL_UPDATE_SERVER}\"")
endif()
