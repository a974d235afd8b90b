# The HTTP server library for the Windows build: Debian's source package of the
# same version the Linux build links (its original tarball carries the single
# header; Debian's packaging adds its security fixes as patches), fetched, checked
# and patched by cmake/DebianSource.cmake; the header is copied into the build tree.
include(${CMAKE_SOURCE_DIR}/cmake/DebianSource.cmake)
set(httplib_version 0.11.4)
set(httplib_debian_version 0.11.4+ds-1+deb12u1)
vesk_deb_fetch(c/cpp-httplib/cpp-httplib_0.11.4+ds.orig.tar.xz
               8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb httplib_orig)
vesk_deb_fetch(c/cpp-httplib/cpp-httplib_${httplib_debian_version}.debian.tar.xz
               a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484 httplib_deb)
set(httplib_dir ${CMAKE_BINARY_DIR}/cpp-httplib)
vesk_deb_unpack(${httplib_orig} ${httplib_deb} yhirose-cpp-httplib-7992b14 ${httplib_dir}/src)
file(COPY ${httplib_dir}/src/httplib.h ${httplib_dir}/src/LICENSE DESTINATION ${httplib_dir}/include)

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
