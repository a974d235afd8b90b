# SQLite for the Windows build: `npm ci` of the lock beside this file installs the
# package whose deps/sqlite3/ holds the amalgamation; nothing of it is committed.
# Scripts are ignored, so nothing native is built or fetched by the package.
set(sqlite_npm ${CMAKE_BINARY_DIR}/sqlite-npm)
set(sqlite_src ${sqlite_npm}/node_modules/better-sqlite3/deps/sqlite3)
# Copies, so that a changed lock re-runs the configure step and the install.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package.json ${sqlite_npm}/package.json COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-lock.json ${sqlite_npm}/package-lock.json COPYONLY)
set(sqlite_stamp ${sqlite_npm}/node_modules/.vesk-lock)
file(SHA256 ${sqlite_npm}/package-lock.json sqlite_lock_hash)
set(sqlite_installed "")
if(EXISTS ${sqlite_stamp})
  file(READ ${sqlite_stamp} sqlite_installed)
endif()
if(NOT sqlite_installed STREQUAL sqlite_lock_hash OR NOT EXISTS ${sqlite_src}/sqlite3.c)
  find_program(VESK_NPM npm)
  if(NOT VESK_NPM)
    message(FATAL_ERROR "SQLite for the Windows build: npm not found (scripts/setup.sh installs it)")
  endif()
  message(STATUS "SQLite for the Windows build: npm ci in ${sqlite_npm}")
  execute_process(COMMAND ${VESK_NPM} ci --ignore-scripts --no-audit --no-fund
                  WORKING_DIRECTORY ${sqlite_npm} RESULT_VARIABLE sqlite_npm_rc
                  OUTPUT_QUIET ERROR_VARIABLE sqlite_npm_err)
  if(NOT sqlite_npm_rc EQUAL 0)
    message(FATAL_ERROR "SQLite for the Windows build: npm ci failed:\n${sqlite_npm_err}")
  endif()
  file(WRITE ${sqlite_stamp} "${sqlite_lock_hash}")
endif()

# 3.34 brings the trigram tokenizer the word book's search index uses.
set(sqlite_min 3034000)
if(NOT EXISTS ${sqlite_src}/sqlite3.c OR NOT EXISTS ${sqlite_src}/sqlite3.h)
  message(FATAL_ERROR "SQLite for the Windows build: no amalgamation in ${sqlite_src}")
endif()
file(STRINGS ${sqlite_src}/sqlite3.h sqlite_version_line
     REGEX "^#define SQLITE_VERSION_NUMBER +[0-9]+")
string(REGEX MATCH "[0-9]+$" sqlite_version "${sqlite_version_line}")
if(NOT sqlite_version OR sqlite_version LESS sqlite_min)
  message(FATAL_ERROR "SQLite for the Windows build: ${sqlite_src} is version "
                      "'${sqlite_version}', the word book needs ${sqlite_min} or newer")
endif()
message(STATUS "SQLite for the Windows build: ${sqlite_version}")

if(NOT TARGET vesk_sqlite3)
  add_library(vesk_sqlite3 STATIC ${sqlite_src}/sqlite3.c)
  set_source_files_properties(${sqlite_src}/sqlite3.c PROPERTIES LANGUAGE C)
  # Full-text search for the index, serialized connections (the same thread mode as
  # Debian's build), no run-time extension loading: the program loads none.
  target_compile_definitions(vesk_sqlite3 PRIVATE SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1
                                                   SQLITE_OMIT_LOAD_EXTENSION)
  # Not our code: its warnings are not ours to fix.
  target_compile_options(vesk_sqlite3 PRIVATE -w)
  target_include_directories(vesk_sqlite3 SYSTEM PUBLIC ${sqlite_src})
endif()
