# qel_app_terminal: the page bindings of terminal sessions, kept apart from App so
# they can be registered wherever the connection store lives. Included from src/app.
if(NOT TARGET qel_app_terminal)
  qel_add_package(app_terminal
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_terminal.cpp
    DEPS qel_bridge qel_sshmanager qel_utils)
endif()
