# On Linux the update service checks Ed25519 signatures with OpenSSL and opens
# non-executable installers through GIO; on Windows Authenticode does the checking.
if(WIN32)
  # The setup program's version resource.
  target_link_libraries(vesk_${name} ${scope} version)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(vesk_${name} ${scope} OpenSSL::Crypto)
  pkg_check_modules(VESK_UPDATE_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_UPDATE_GIO)
endif()

# Settings of the update service. The token and the publisher key can also be
# overridden at run time by the environment variables of the same name.
set(VESK_UPDATE_TOKEN "vk-5e0c93a1f27" CACHE STRING
    "Authorization value sent to the update server")
set(VESK_UPDATE_URL "" CACHE STRING
    "Update check address; empty for the UPDATE endpoint. One ending in .json is fetched with GET from a static host, {os} and {arch} filled in")
set(VESK_UPDATE_REFERER "https://vesk-translator.example/" CACHE STRING
    "Referer sent to the update server")
set(VESK_UPDATE_PUBLISHER "Vesk Software" CACHE STRING
    "Signer an installer must carry")
set(VESK_UPDATE_PUBLISHER_KEY "" CACHE STRING
    "The publisher's Ed25519 public key, Base64 of the 32 raw bytes; installers are never started without it")
if(TARGET vesk_${name} AND scope STREQUAL "PUBLIC")
  target_compile_definitions(vesk_${name} PRIVATE
    VESK_UPDATE_TOKEN_DEFAULT="${VESK_UPDATE_TOKEN}"
    VESK_UPDATE_URL="${VESK_UPDATE_URL}"
    VESK_UPDATE_REFERER="${VESK_UPDATE_REFERER}"
    VESK_UPDATE_PUBLISHER="${VESK_UPDATE_PUBLISHER}"
    VESK_UPDATE_PUBLISHER_KEY_DEFAULT="${VESK_UPDATE_PUBLISHER_KEY}")
endif()
