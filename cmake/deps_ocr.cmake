# Tesseract and the Leptonica image library it reads and scales images with, in a
# module of their own (vesk-ocr.so / vesk-ocr.dll beside the program) that the
# program loads on its first image. Linux links Debian's libraries; Windows builds
# them from Debian's source packages (packaging/tesseract/).
set(vesk_ocr_engine_dir ${CMAKE_SOURCE_DIR}/backend/pkg/ocr_engine)
set(vesk_ocr_engine_src ${vesk_ocr_engine_dir}/tesseract.cpp)
set_property(GLOBAL APPEND PROPERTY VESK_CLAIMED_SOURCES ${vesk_ocr_engine_src}
             ${vesk_ocr_engine_dir}/image_linux.cpp ${vesk_ocr_engine_dir}/image_win32.cpp)
if(NOT WIN32)
  pkg_check_modules(VESK_OCR REQUIRED IMPORTED_TARGET tesseract lept)
  add_library(vesk-ocr MODULE ${vesk_ocr_engine_src} ${vesk_ocr_engine_dir}/image_linux.cpp)
  target_link_libraries(vesk-ocr PRIVATE PkgConfig::VESK_OCR)
  target_link_libraries(vesk_${name} ${scope} ${CMAKE_DL_LIBS})
else()
  include(${CMAKE_SOURCE_DIR}/packaging/tesseract/tesseract.cmake)
  add_library(vesk-ocr MODULE ${vesk_ocr_engine_src} ${vesk_ocr_engine_dir}/image_win32.cpp)
  target_link_libraries(vesk-ocr PRIVATE vesk_tesseract windowscodecs ole32)
  # Everything static: the module needs no DLL beside it but the system's. Without
  # symbols it is a third smaller.
  target_link_options(vesk-ocr PRIVATE -static -static-libgcc -static-libstdc++ -s)
endif()
set_target_properties(vesk-ocr PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                                          CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(vesk-ocr PRIVATE ${CMAKE_SOURCE_DIR})
vesk_strict(vesk-ocr)
target_compile_definitions(vesk_${name} PRIVATE VESK_OCR_MODULE_BUILT="$<TARGET_FILE:vesk-ocr>"
                                                VESK_BUILD_TREE="${CMAKE_BINARY_DIR}")
# Whatever links the recogniser finds the module built.
add_dependencies(vesk_${name} vesk-ocr)
