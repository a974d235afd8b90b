# The desktop window (GTK 3 + WebKitGTK 4.1) and the page files embedded into it.
if(NOT WIN32)
  pkg_check_modules(VESK_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_WEBVIEW)
else()
  # The WebView2 window: COM (ole32), file dialogs and known folders (shell32),
  # memory streams for the page files (shlwapi). The runtime itself is loaded at run time.
  target_link_libraries(vesk_${name} ${scope} user32 ole32 shell32 shlwapi uuid)
endif()

# The built page when there is one, otherwise the small page kept beside the shell.
set(VESK_PAGE_DIST ${CMAKE_SOURCE_DIR}/frontend/dist CACHE PATH
    "The built page to embed (the release command builds its own)")
if(EXISTS ${VESK_PAGE_DIST}/index.html)
  set(VESK_PAGE_DIR ${VESK_PAGE_DIST})
else()
  set(VESK_PAGE_DIR ${CMAKE_SOURCE_DIR}/backend/shell/fallback)
endif()
# Globbing the dist folder as well makes a page built later trigger a re-run.
file(GLOB_RECURSE vesk_page_dist_files CONFIGURE_DEPENDS ${VESK_PAGE_DIST}/*)
file(GLOB_RECURSE vesk_page_files CONFIGURE_DEPENDS ${VESK_PAGE_DIR}/*)
set(vesk_page_gen ${CMAKE_BINARY_DIR}/generated/page_files.cpp)
# The GTK window inflates compressed page files as it serves them; the WebView2 one
# hands the stored bytes over as they are.
if(WIN32)
  set(vesk_page_gzip OFF)
else()
  set(vesk_page_gzip ON)
endif()
set(vesk_icon ${CMAKE_SOURCE_DIR}/backend/shell/icon.png)
add_custom_command(
  OUTPUT ${vesk_page_gen}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${VESK_PAGE_DIR} -DICON=${vesk_icon} -DOUT=${vesk_page_gen}
          -DGZIP=${vesk_page_gzip}
          -P ${CMAKE_SOURCE_DIR}/backend/shell/embed.cmake
  DEPENDS ${vesk_page_files} ${vesk_icon} ${CMAKE_SOURCE_DIR}/backend/shell/embed.cmake
  COMMENT "Embedding the page files from ${VESK_PAGE_DIR}"
  VERBATIM)
target_sources(vesk_${name} PRIVATE ${vesk_page_gen})
message(STATUS "Page files: ${VESK_PAGE_DIR}")
