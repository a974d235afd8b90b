# The Debian package: install rules for the program and its desktop files, and
# CPack DEB settings (cpack -G DEB in the build tree).
#
#   /usr/lib/vesk-translator/vesk-translator        the program
#   /usr/lib/vesk-translator/vesk-ocr.so            text recognition, loaded on first use
#   /usr/lib/vesk-translator/assets/default.json    its default document, beside it
#   /usr/bin/vesk-translator                        link to the program
#   /usr/share/applications, icons/hicolor, metainfo
#
# The program finds its default document beside its own file (resolved through
# the link), so the layout needs no search path.
include(GNUInstallDirs)
set(vesk_libdir lib/vesk-translator)
set(vesk_pkg ${CMAKE_BINARY_DIR}/package)

install(TARGETS vesk-translator RUNTIME DESTINATION ${vesk_libdir})
install(TARGETS vesk-ocr LIBRARY DESTINATION ${vesk_libdir})
install(FILES ${CMAKE_BINARY_DIR}/assets/default.json DESTINATION ${vesk_libdir}/assets)
file(MAKE_DIRECTORY ${vesk_pkg})
file(CREATE_LINK ../${vesk_libdir}/vesk-translator ${vesk_pkg}/vesk-translator SYMBOLIC)
install(FILES ${vesk_pkg}/vesk-translator DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/vesk-translator.desktop
        DESTINATION share/applications)
string(TIMESTAMP vesk_release_date "%Y-%m-%d" UTC)
set(VESK_RELEASE_DATE ${vesk_release_date})
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/vesk-translator.metainfo.xml
               ${vesk_pkg}/example.vesk_translator.VeskTranslator.metainfo.xml @ONLY)
install(FILES ${vesk_pkg}/example.vesk_translator.VeskTranslator.metainfo.xml
        DESTINATION share/metainfo)

set(vesk_icon_sizes 16 32 48 64 128 256)
set(vesk_icons "")
foreach(size IN LISTS vesk_icon_sizes)
  list(APPEND vesk_icons ${vesk_pkg}/icons/${size}x${size}.png)
  install(FILES ${vesk_pkg}/icons/${size}x${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vesk-translator.png)
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${vesk_icons}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/packaging/linux/scale_icon.py
          ${CMAKE_SOURCE_DIR}/backend/shell/icon.png ${vesk_pkg}/icons ${vesk_icon_sizes}
  DEPENDS ${CMAKE_SOURCE_DIR}/backend/shell/icon.png ${CMAKE_SOURCE_DIR}/packaging/linux/scale_icon.py
  COMMENT "Program icon at the icon-theme sizes"
  VERBATIM)
add_custom_target(vesk-icons ALL DEPENDS ${vesk_icons})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk-translator)
set(CPACK_PACKAGE_VERSION ${VESK_VERSION})
set(CPACK_PACKAGE_VENDOR "Vesk Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop translation assistant")
set(CPACK_PACKAGE_DESCRIPTION
    "Select text anywhere, press a hotkey or type: every active translation\nengine answers in a card of its own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vesk Software <packages@vesk-translator.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vesk-translator.example/")
# Library dependencies come from dpkg-shlibdeps; the page's Chinese text needs a CJK font,
# and text recognition the Chinese and English language packs (data, so no library names them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, tesseract-ocr-chi-sim, tesseract-ocr-eng")
# Emoji in texts and answers show in colour rather than as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/dist)
include(CPack)
