# The local HTTP API's server: cpp-httplib, Debian's library on Linux; the Windows
# build compiles the same version's header from Debian's source package.
if(NOT WIN32)
  pkg_check_modules(VESK_AUTOMATION_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_AUTOMATION_HTTPLIB)
else()
  include(${CMAKE_SOURCE_DIR}/packaging/httplib/httplib.cmake)
  target_link_libraries(vesk_${name} ${scope} vesk_httplib)
endif()
