# HTTP (libcurl), MD5 and Base64 (libcrypto); the desktop proxy setting comes from
# GSettings on Linux.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(vesk_${name} ${scope} CURL::libcurl OpenSSL::Crypto)
if(NOT WIN32)
  pkg_check_modules(VESK_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_GIO)
endif()
