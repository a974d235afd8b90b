# Linked inside vesk_module(core): OpenSSL for sealing, libsecret for the key store.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(vesk_${name} ${scope} OpenSSL::Crypto PkgConfig::LIBSECRET)
endif()
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} crypt32)
endif()
