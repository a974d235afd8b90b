# The word book's database: Debian's SQLite on Linux; on Windows the amalgamation
# shipped in the npm package pinned in packaging/sqlite/, compiled in.
if(NOT WIN32)
  pkg_check_modules(VESK_SQLITE REQUIRED IMPORTED_TARGET sqlite3>=3.34)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_SQLITE)
else()
  include(${CMAKE_SOURCE_DIR}/packaging/sqlite/sqlite.cmake)
  target_link_libraries(vesk_${name} ${scope} vesk_sqlite3)
endif()
