# HTTP: libcurl on Linux (the desktop proxy setting from GSettings through GIO);
# WinHTTP on Windows (the system proxy from the registry through advapi32).
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} winhttp advapi32 ws2_32)
else()
  find_package(CURL REQUIRED)
  pkg_check_modules(VESK_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(vesk_${name} ${scope} CURL::libcurl PkgConfig::VESK_GIO)
endif()
