# Loopback stub servers on cpp-httplib; Ed25519 test keys from OpenSSL; a tiny
# program standing in for an installer.
pkg_check_modules(VESK_UPDATE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
target_link_libraries(vesk_test_support_${module} PUBLIC PkgConfig::VESK_UPDATE_HTTPLIB
                      OpenSSL::SSL OpenSSL::Crypto)
add_executable(vesk_update_fake_installer
               ${CMAKE_CURRENT_SOURCE_DIR}/${module}/support/installer/main.cpp)
vesk_strict(vesk_update_fake_installer)
add_dependencies(vesk_test_support_${module} vesk_update_fake_installer)
target_compile_definitions(vesk_test_support_${module} PUBLIC
  VESK_FAKE_INSTALLER="$<TARGET_FILE:vesk_update_fake_installer>")
