# Tesseract and the Leptonica image library it reads and scales images with (Linux only).
if(NOT WIN32)
  pkg_check_modules(VESK_OCR REQUIRED IMPORTED_TARGET tesseract lept)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_OCR)
endif()
