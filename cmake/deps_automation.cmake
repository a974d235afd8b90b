# The local HTTP API's server: cpp-httplib on Linux (no Windows build of it is packaged).
if(NOT WIN32)
  pkg_check_modules(VESK_AUTOMATION_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_AUTOMATION_HTTPLIB)
endif()
