# The word book's database: Debian's SQLite on Linux.
if(NOT WIN32)
  pkg_check_modules(VESK_SQLITE REQUIRED IMPORTED_TARGET sqlite3>=3.34)
  target_link_libraries(vesk_${name} ${scope} PkgConfig::VESK_SQLITE)
endif()
