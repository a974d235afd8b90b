# Tesseract and the Leptonica image library it reads and scales images with (Linux
# only), in a module of their own (vesk-ocr.so beside the program) that the program
# loads on its first image.
set(vesk_ocr_engine_src ${CMAKE_SOURCE_DIR}/backend/pkg/ocr_engine/tesseract_linux.cpp)
set_property(GLOBAL APPEND PROPERTY VESK_CLAIMED_SOURCES ${vesk_ocr_engine_src})
if(NOT WIN32)
  pkg_check_modules(VESK_OCR REQUIRED IMPORTED_TARGET tesseract lept)
  add_library(vesk-ocr MODULE ${vesk_ocr_engine_src})
  set_target_properties(vesk-ocr PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                            CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(vesk-ocr PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(vesk-ocr PRIVATE PkgConfig::VESK_OCR)
  vesk_strict(vesk-ocr)
  target_link_libraries(vesk_${name} ${scope} ${CMAKE_DL_LIBS})
  target_compile_definitions(vesk_${name} PRIVATE VESK_OCR_MODULE_BUILT="$<TARGET_FILE:vesk-ocr>"
                                                  VESK_BUILD_TREE="${CMAKE_BINARY_DIR}")
  # Whatever links the recogniser finds the module built.
  add_dependencies(vesk_${name} vesk-ocr)
endif()
