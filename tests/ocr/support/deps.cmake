# Fixtures are drawn with Pango on Cairo in a known font.
pkg_check_modules(VESK_PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
target_link_libraries(vesk_test_support_${module} PUBLIC PkgConfig::VESK_PANGOCAIRO)
