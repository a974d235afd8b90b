# The HTTP server library for the Windows build: Debian's source package of the
# same version the Linux build links (its original tarball carries the single
# header; Debian's packaging adds its security fixes as patches). Both files are
# pinned by digest and kept in a cache outside the build tree, so a new build tree
# fetches nothing; the header is unpacked and patched into the build tree.
set(httplib_version 0.11.4)
set(httplib_debian_version 0.11.4+ds-1+deb12u1)
set(httplib_pool http://deb.debian.org/debian/pool/main/c/cpp-httplib)
set(httplib_files
  "cpp-httplib_0.11.4+ds.orig.tar.xz"
  "8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb"
  "cpp-httplib_${httplib_debian_version}.debian.tar.xz"
  "a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484")

# The recogniser's sources declare the same cache (empty: each picks its own folder).
set(VESK_SOURCE_CACHE "" CACHE PATH "Where downloaded source packages are kept")
if(VESK_SOURCE_CACHE)
  set(httplib_cache "${VESK_SOURCE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(httplib_cache "$ENV{XDG_CACHE_HOME}/vesk-translator/sources")
else()
  set(httplib_cache "$ENV{HOME}/.cache/vesk-translator/sources")
endif()

set(httplib_tarballs "")
set(httplib_stamp_text "${httplib_debian_version}")
while(httplib_files)
  list(POP_FRONT httplib_files file sha256)
  set(cached ${httplib_cache}/${file})
  if(EXISTS ${cached})
    file(SHA256 ${cached} got)
    if(NOT got STREQUAL sha256)
      message(STATUS "cpp-httplib for the Windows build: ${cached} has the wrong digest; fetching it again")
      file(REMOVE ${cached})
    endif()
  endif()
  if(NOT EXISTS ${cached})
    message(STATUS "cpp-httplib for the Windows build: fetching ${file}")
    file(MAKE_DIRECTORY ${httplib_cache})
    # Into a temporary name first: a broken download never sits in the cache.
    file(DOWNLOAD ${httplib_pool}/${file} ${cached}.part EXPECTED_HASH SHA256=${sha256}
         STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      file(REMOVE ${cached}.part)
      message(FATAL_ERROR "cpp-httplib for the Windows build: fetching ${httplib_pool}/${file} "
                          "failed: ${status}")
    endif()
    file(RENAME ${cached}.part ${cached})
  endif()
  list(APPEND httplib_tarballs ${cached})
  string(APPEND httplib_stamp_text " ${sha256}")
endwhile()

set(httplib_dir ${CMAKE_BINARY_DIR}/cpp-httplib)
set(httplib_stamp ${httplib_dir}/.vesk-source)
set(httplib_unpacked "")
if(EXISTS ${httplib_stamp})
  file(READ ${httplib_stamp} httplib_unpacked)
endif()
if(NOT httplib_unpacked STREQUAL httplib_stamp_text OR NOT EXISTS ${httplib_dir}/include/httplib.h)
  file(REMOVE_RECURSE ${httplib_dir})
  set(work ${httplib_dir}/work)
  foreach(tarball IN LISTS httplib_tarballs)
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${work})
  endforeach()
  # The original tarball unpacks into one folder; Debian's into debian/.
  file(GLOB top LIST_DIRECTORIES true ${work}/*/httplib.h)
  list(LENGTH top n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "cpp-httplib for the Windows build: no single httplib.h in the tarball")
  endif()
  get_filename_component(src ${top} DIRECTORY)
  find_program(VESK_PATCH patch REQUIRED)
  file(STRINGS ${work}/debian/patches/series patches REGEX "^[^#]")
  foreach(p IN LISTS patches)
    string(STRIP "${p}" p)
    execute_process(COMMAND ${VESK_PATCH} -p1 --forward --batch -i ${work}/debian/patches/${p}
                    WORKING_DIRECTORY ${src} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cpp-httplib for the Windows build: patch ${p} failed:\n${out}")
    endif()
  endforeach()
  file(COPY ${src}/httplib.h ${src}/LICENSE DESTINATION ${httplib_dir}/include)
  file(REMOVE_RECURSE ${work})
  file(WRITE ${httplib_stamp} "${httplib_stamp_text}")
endif()

file(STRINGS ${httplib_dir}/include/httplib.h httplib_version_line
     REGEX "^#define CPPHTTPLIB_VERSION \"")
if(NOT httplib_version_line MATCHES "\"${httplib_version}\"")
  message(FATAL_ERROR "cpp-httplib for the Windows build: ${httplib_dir}/include/httplib.h is "
                      "'${httplib_version_line}', not ${httplib_version}")
endif()
message(STATUS "cpp-httplib for the Windows build: ${httplib_debian_version}")

if(NOT TARGET vesk_httplib)
  add_library(vesk_httplib INTERFACE)
  target_include_directories(vesk_httplib SYSTEM INTERFACE ${httplib_dir}/include)
  # The program's listener takes bursts of clients (Linux enlarges the backlog
  # after binding; Windows keeps the first one).
  target_compile_definitions(vesk_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=256)
  target_link_libraries(vesk_httplib INTERFACE ws2_32)
endif()
