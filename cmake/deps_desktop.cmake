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
