# Loopback stub servers and the recording proxy run on cpp-httplib.
pkg_check_modules(VESK_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(vesk_test_support_${module} PUBLIC PkgConfig::VESK_HTTPLIB)
# The first-start folder copies the source tree's default document.
target_compile_definitions(vesk_test_support_${module} PRIVATE VESK_SOURCE_DIR_LITERAL="${CMAKE_SOURCE_DIR}")
