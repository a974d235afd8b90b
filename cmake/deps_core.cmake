# Linked inside vesk_module(core): OpenSSL for digests, random and sealing, libsecret for
# the key store; on Windows BCrypt for digests and random, crypt32 for DPAPI.
if(NOT WIN32)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(vesk_${name} ${scope} OpenSSL::Crypto PkgConfig::LIBSECRET)
endif()
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} crypt32 bcrypt)
endif()
