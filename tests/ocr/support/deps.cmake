# Fixtures are drawn with Pango on Cairo in a known font and written with Leptonica
# (the program itself reaches Leptonica only through its module).
pkg_check_modules(VESK_PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
target_link_libraries(vesk_test_support_${module} PUBLIC PkgConfig::VESK_PANGOCAIRO PkgConfig::VESK_OCR)
