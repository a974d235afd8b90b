# X11 libraries of the desktop layer (hotkeys, key injection, clipboard, cursor, mouse).
if(NOT WIN32)
  pkg_check_modules(VESK_X11 REQUIRED IMPORTED_TARGET x11 xtst xfixes xi)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_X11)
endif()
# Plain XCB for the foreground-window queries: errors come back as values there.
if(NOT WIN32)
  pkg_check_modules(VESK_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_XCB)
endif()
