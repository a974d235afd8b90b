# X11 libraries of the desktop layer (hotkeys, key injection, clipboard, cursor, mouse,
# the screenshot overlay on the monitor under the pointer).
if(NOT WIN32)
  pkg_check_modules(VESK_X11 REQUIRED IMPORTED_TARGET x11 xtst xfixes xi xrandr)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_X11)
endif()
# Plain XCB for the foreground-window queries: errors come back as values there.
if(NOT WIN32)
  pkg_check_modules(VESK_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_XCB)
endif()
# Win32 desktop layer: hotkeys, input, clipboard, cursor (user32, gdi32), process
# names (psapi) and executables' version information (version).
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} user32 gdi32 kernel32 psapi version)
endif()
# Native Wayland sessions: the compositor's own protocols for the selection and the
# focused application (client code generated from the descriptions in
# backend/pkg/wayland/protocol/), and the desktop portal over GDBus.
if(NOT WIN32)
  pkg_check_modules(VESK_WAYLAND REQUIRED IMPORTED_TARGET wayland-client gio-unix-2.0)
  find_program(VESK_WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(vesk_wl_gen ${CMAKE_BINARY_DIR}/generated/wayland)
  file(MAKE_DIRECTORY ${vesk_wl_gen})
  foreach(proto wlr-data-control-unstable-v1 wlr-foreign-toplevel-management-unstable-v1)
    set(xml ${CMAKE_SOURCE_DIR}/backend/pkg/wayland/protocol/${proto}.xml)
    add_custom_command(
      OUTPUT ${vesk_wl_gen}/${proto}-client-protocol.h ${vesk_wl_gen}/${proto}-protocol.c
      COMMAND ${VESK_WAYLAND_SCANNER} client-header ${xml} ${vesk_wl_gen}/${proto}-client-protocol.h
      COMMAND ${VESK_WAYLAND_SCANNER} private-code ${xml} ${vesk_wl_gen}/${proto}-protocol.c
      DEPENDS ${xml} VERBATIM)
    target_sources(vesk_${name} PRIVATE ${vesk_wl_gen}/${proto}-client-protocol.h
                                        ${vesk_wl_gen}/${proto}-protocol.c)
  endforeach()
  target_include_directories(vesk_${name} PRIVATE ${vesk_wl_gen})
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_WAYLAND)
endif()
