# Included inside the test loop for the session module: a stand-in for a
# desktop's tray that the end-to-end tests start on the session bus.
add_executable(sni_watcher ${CMAKE_CURRENT_SOURCE_DIR}/session/helper/sni_watcher.cpp)
target_link_libraries(sni_watcher PRIVATE PkgConfig::VESK_TRAY)
vesk_strict(sni_watcher)
