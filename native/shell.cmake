# The GTK/WebKitGTK desktop shell, the embedded front end and the tools that build them.
# Included by CMakeLists.txt after the quillo target exists, when QUILLO_BUILD_SHELL is on.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# Packs a front-end folder into a static library that defines embedded_asset_table().
# The folder may be missing: the table is then empty and the shell says the front end was not
# built. The folder's listing is kept in a file so that a removed file also repacks the table.
add_executable(quillo_asset_gen src/lib/shell/tools/asset_gen.cpp)
target_compile_options(quillo_asset_gen PRIVATE ${QUILLO_WARNINGS})
target_link_libraries(quillo_asset_gen PRIVATE PkgConfig::BROTLI)

function(quillo_asset_library target folder)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  file(MAKE_DIRECTORY "${out}")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  list(SORT files)
  string(REPLACE ";" "\n" listing "${folder}\n${files}")
  file(CONFIGURE OUTPUT "${out}/listing.txt" CONTENT "${listing}\n")
  add_custom_command(
    OUTPUT "${out}/assets.cpp" "${out}/assets.bin"
    COMMAND quillo_asset_gen "${folder}" "${out}/assets.cpp" "${out}/assets.bin"
    DEPENDS quillo_asset_gen "${out}/listing.txt" ${files}
    COMMENT "Packing the front end from ${folder}"
    VERBATIM)
  set_source_files_properties("${out}/assets.cpp" PROPERTIES OBJECT_DEPENDS "${out}/assets.bin")
  add_library(${target} STATIC "${out}/assets.cpp")
  target_link_libraries(${target} PRIVATE quillo_core)
endfunction()

quillo_asset_library(quillo_assets "${QUILLO_DIST_DIR}")

file(GLOB QUILLO_SHELL_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell/*.cpp")
add_library(quillo_shell STATIC ${QUILLO_SHELL_SOURCES})
target_compile_options(quillo_shell PRIVATE ${QUILLO_WARNINGS})
target_link_libraries(quillo_shell PUBLIC quillo_core
  PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::KEYBINDER PkgConfig::X11)

set(QUILLO_WINDOW_ICON "${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png")
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/src/lib/shell/window_icon.cpp" PROPERTIES
  COMPILE_DEFINITIONS "QUILLO_WINDOW_ICON=${QUILLO_WINDOW_ICON}"
  OBJECT_DEPENDS "${QUILLO_WINDOW_ICON}")

target_link_libraries(quillo PRIVATE quillo_shell quillo_assets)
target_compile_definitions(quillo PRIVATE QUILLO_HAVE_SHELL=1)

# One-off: makes the update signing key pair (never part of a normal build).
add_executable(quillo_make_update_key EXCLUDE_FROM_ALL src/lib/shell/tools/make_update_key.cpp)
target_link_libraries(quillo_make_update_key PRIVATE PkgConfig::SODIUM)
