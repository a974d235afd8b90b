# The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3 (GTK 3).
if(NOT WIN32)
  pkg_check_modules(VESK_TRAY REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1 gtk+-3.0 gio-2.0)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_TRAY)
endif()
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} user32 shell32 advapi32)
endif()
