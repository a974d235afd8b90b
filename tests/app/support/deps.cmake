# Included inside the test loop for the app module: the Windows window's side of
# the page over pipes, for the end-to-end tests that run the page in Chromium.
add_executable(page_relay ${CMAKE_CURRENT_SOURCE_DIR}/app/helper/page_relay.cpp)
target_link_libraries(page_relay PRIVATE vesk)
target_include_directories(page_relay PRIVATE ${CMAKE_SOURCE_DIR})
vesk_strict(page_relay)
