# Tests of the configuration, quick search, updater and the shell's display-free parts (no
# display; also run under the sanitizers), and, when the shell is built, the desktop tests under
# Xvfb (label "desktop").

file(GLOB QUILLO_SHELL_CORE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/shell/core/*.cpp")
add_executable(quillo_shell_core_tests ${QUILLO_SHELL_CORE_TEST_SOURCES}
  "${CMAKE_CURRENT_SOURCE_DIR}/support/fake_shell.cpp")
target_compile_options(quillo_shell_core_tests PRIVATE ${QUILLO_WARNINGS})
target_include_directories(quillo_shell_core_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(quillo_shell_core_tests PRIVATE quillo_core GTest::gtest GTest::gmock
  GTest::gtest_main)
gtest_discover_tests(quillo_shell_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

if(TARGET quillo_shell)
  quillo_asset_library(quillo_probe_assets "${CMAKE_CURRENT_SOURCE_DIR}/shell/page")
  add_executable(quillo_desktop_probe shell/probe_main.cpp)
  target_compile_options(quillo_desktop_probe PRIVATE ${QUILLO_WARNINGS})
  target_link_libraries(quillo_desktop_probe PRIVATE quillo_shell quillo_probe_assets)

  add_executable(quillo_x_close shell/x_close.cpp)
  target_link_libraries(quillo_x_close PRIVATE PkgConfig::X11)
  add_executable(quillo_x_selection shell/x_selection.cpp)
  target_link_libraries(quillo_x_selection PRIVATE PkgConfig::X11)

  set(artifacts "${PROJECT_BINARY_DIR}/artifacts/desktop")
  add_test(NAME desktop.probe
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_test.sh" probe
      "$<TARGET_FILE:quillo_desktop_probe>" "$<TARGET_FILE:quillo_x_close>" "${artifacts}"
      "$<TARGET_FILE:quillo_x_selection>")
  add_test(NAME desktop.app
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_test.sh" app
      "$<TARGET_FILE:quillo>" "$<TARGET_FILE:quillo_x_close>" "${artifacts}"
      "$<TARGET_FILE:quillo_x_selection>")
  set_tests_properties(desktop.probe desktop.app PROPERTIES LABELS desktop TIMEOUT 900)
endif()
