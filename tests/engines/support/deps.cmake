# Loopback stub servers and the recording proxy run on cpp-httplib.
pkg_check_modules(VESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(vesk_test_support_${module} PUBLIC PkgConfig::VESK_HTTPLIB)
