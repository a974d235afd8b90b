# Writes a C++ source with every file under PAGE_DIR and the icon ICON as byte
# arrays (string literals of \x escapes, which compile far faster than brace lists).
# With -DGZIP=ON a page file that shrinks by a tenth or more is stored gzip-compressed:
# the bytes served stay mapped in the program, and text compresses to a third.
# Usage: cmake -DPAGE_DIR=... -DICON=... -DOUT=... [-DGZIP=ON] -P embed.cmake
cmake_minimum_required(VERSION 3.25)

string(REPEAT "." 128 line_of_hex)

function(vesk_literal file out)
  file(READ "${file}" hex HEX)
  if(hex STREQUAL "")
    set(${out} "\"\"" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "(${line_of_hex})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(REGEX REPLACE "\n$" "" hex "${hex}")
  string(REPLACE "\n" "\"\n    \"" hex "${hex}")
  set(${out} "\"${hex}\"" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)

set(body "// Generated from ${PAGE_DIR} by embed.cmake; do not edit.\n")
string(APPEND body "#include \"backend/shell/assets.h\"\n\nnamespace vesk::shell {\nnamespace {\n\n")
set(table "")
set(i 0)
get_filename_component(gz_dir "${OUT}" DIRECTORY)
set(gz "${gz_dir}/page_file.gz")
foreach(rel IN LISTS files)
  set(stored "${PAGE_DIR}/${rel}")
  file(SIZE "${stored}" size)
  set(gzip false)
  if(GZIP AND size GREATER 0)
    file(ARCHIVE_CREATE OUTPUT "${gz}" PATHS "${stored}" FORMAT raw COMPRESSION GZip
         COMPRESSION_LEVEL 9)
    file(SIZE "${gz}" packed)
    math(EXPR limit "${size} * 9 / 10")
    if(packed LESS_EQUAL limit)
      set(stored "${gz}")
      set(gzip true)
    endif()
  endif()
  vesk_literal("${stored}" lit)
  string(APPEND body "// ${rel}\nconstexpr char kFile${i}[] =\n    ${lit};\n\n")
  string(APPEND table "      {\"${rel}\", {kFile${i}, sizeof(kFile${i}) - 1}, ${gzip}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
vesk_literal("${ICON}" icon)
string(APPEND body "constexpr char kIcon[] =\n    ${icon};\n\n}  // namespace\n\n")
string(APPEND body "const std::vector<EmbeddedFile>& PageFiles() {\n")
string(APPEND body "  static const std::vector<EmbeddedFile> files{\n${table}  };\n  return files;\n}\n\n")
file(REMOVE "${gz}")
string(APPEND body "std::string_view AppIconPng() { return {kIcon, sizeof(kIcon) - 1}; }\n\n")
string(APPEND body "}  // namespace vesk::shell\n")

file(WRITE "${OUT}" "${body}")
