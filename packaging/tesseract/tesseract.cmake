# Tesseract and Leptonica for the Windows build, compiled from Debian's source
# packages (bookworm, the same archive apt uses): the tarballs of each .dsc are
# fetched at configure time into a cache outside the build tree, checked against
# the digests below (the .dsc's own), unpacked and patched as dpkg-source would.
# Only what recognition of an image in memory needs is built: the LSTM recogniser
# (no legacy classifier), no training tools, OpenMP, OpenCL, archives, downloads or
# image formats (files are decoded by the Windows Imaging Component).
include(${CMAKE_SOURCE_DIR}/cmake/DebianSource.cmake)
set(vesk_tesseract_version 5.3.0)
set(vesk_leptonica_version 1.82.0)
# file  sha256 (from the source package's .dsc)
set(vesk_deb_files
  t/tesseract/tesseract_5.3.0.orig.tar.gz 7e70870f8341e5ea228af2836ce79a36eefa11b01b56177b4a8997f330c014b8
  t/tesseract/tesseract_5.3.0-2.debian.tar.xz 25f7cc88884a1873a2f8f6ea9175655f99b0613e8b6cf612d9a9cf6ebd120fe5
  l/leptonlib/leptonlib_1.82.0.orig.tar.gz 155302ee914668c27b6fe3ca9ff2da63b245f6d62f3061c8f27563774b8ae2d6
  l/leptonlib/leptonlib_1.82.0-3.debian.tar.xz d6560d999b34d479ce7f4420295fc26fef4f2fbdbe67aaee97632a1e1beffbc0)

set(vesk_deb_local "")
list(LENGTH vesk_deb_files n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET vesk_deb_files ${i} path)
  list(GET vesk_deb_files ${j} sha)
  vesk_deb_fetch(${path} ${sha} local)
  list(APPEND vesk_deb_local ${local})
endforeach()
list(GET vesk_deb_local 0 tess_orig)
list(GET vesk_deb_local 1 tess_deb)
list(GET vesk_deb_local 2 lept_orig)
list(GET vesk_deb_local 3 lept_deb)
set(vesk_deb_src ${CMAKE_BINARY_DIR}/debian-src)
set(lept_dir ${vesk_deb_src}/leptonica)
set(tess_dir ${vesk_deb_src}/tesseract)
vesk_deb_unpack(${lept_orig} ${lept_deb} leptonica-${vesk_leptonica_version} ${lept_dir})
vesk_deb_unpack(${tess_orig} ${tess_deb} tesseract-${vesk_tesseract_version} ${tess_dir})

set(vesk_deb_gen ${vesk_deb_src}/generated)
file(CONFIGURE OUTPUT ${vesk_deb_gen}/endianness.h CONTENT "#define L_LITTLE_ENDIAN\n")
string(REPLACE "." ";" tv "${vesk_tesseract_version}")
list(GET tv 0 GENERIC_MAJOR_VERSION)
list(GET tv 1 GENERIC_MINOR_VERSION)
list(GET tv 2 GENERIC_MICRO_VERSION)
set(PACKAGE_VERSION ${vesk_tesseract_version})
configure_file(${tess_dir}/include/tesseract/version.h.in ${vesk_deb_gen}/tesseract/version.h @ONLY)
# Debian installs the headers under leptonica/; the same include works here.
file(CONFIGURE OUTPUT ${vesk_deb_gen}/leptonica/allheaders.h CONTENT "#include <allheaders.h>\n")

if(NOT TARGET vesk_leptonica)
  file(GLOB lept_src ${lept_dir}/src/*.c)
  add_library(vesk_leptonica STATIC ${lept_src})
  # No image-format libraries: images reach it as pixels.
  target_compile_definitions(vesk_leptonica PRIVATE HAVE_LIBJPEG=0 HAVE_LIBTIFF=0 HAVE_LIBPNG=0
                             HAVE_LIBZ=0 HAVE_LIBGIF=0 HAVE_LIBUNGIF=0 HAVE_LIBWEBP=0
                             HAVE_LIBWEBP_ANIM=0 HAVE_LIBJP2K=0)
  target_include_directories(vesk_leptonica SYSTEM PUBLIC ${vesk_deb_gen} ${lept_dir}/src)
  # Not our code: its warnings are not ours to fix.
  target_compile_options(vesk_leptonica PRIVATE -w)

  file(GLOB tess_src ${tess_dir}/src/ccmain/*.cpp ${tess_dir}/src/ccstruct/*.cpp
       ${tess_dir}/src/ccutil/*.cpp ${tess_dir}/src/classify/*.cpp ${tess_dir}/src/cutil/*.cpp
       ${tess_dir}/src/dict/*.cpp ${tess_dir}/src/lstm/*.cpp ${tess_dir}/src/textord/*.cpp
       ${tess_dir}/src/viewer/*.cpp ${tess_dir}/src/wordrec/*.cpp)
  # The legacy engine's files, as the source's own build lists them.
  file(READ ${tess_dir}/CMakeLists.txt tess_cmake)
  string(REGEX MATCH "set\\(TESSERACT_SRC_LEGACY([^)]*)\\)" tess_legacy "${tess_cmake}")
  string(REGEX MATCHALL "src/[A-Za-z0-9_/]+\\.cpp" tess_legacy "${CMAKE_MATCH_1}")
  if(NOT tess_legacy)
    message(FATAL_ERROR "Tesseract: no list of the legacy engine's files in ${tess_dir}/CMakeLists.txt")
  endif()
  list(TRANSFORM tess_legacy PREPEND ${tess_dir}/)
  list(REMOVE_ITEM tess_src ${tess_legacy})
  list(APPEND tess_src ${tess_dir}/src/api/baseapi.cpp ${tess_dir}/src/api/renderer.cpp
       ${tess_dir}/src/api/altorenderer.cpp ${tess_dir}/src/api/hocrrenderer.cpp
       ${tess_dir}/src/api/lstmboxrenderer.cpp
       ${tess_dir}/src/api/wordstrboxrenderer.cpp
       ${tess_dir}/src/arch/dotproduct.cpp ${tess_dir}/src/arch/simddetect.cpp
       ${tess_dir}/src/arch/intsimdmatrix.cpp)
  # The vector kernels, each with its instruction set; the best is picked at run time.
  set(tess_simd dotproductavx.cpp=-mavx intsimdmatrixavx2.cpp=-mavx2 dotproductfma.cpp=-mfma
      dotproductsse.cpp=-msse4.1 intsimdmatrixsse.cpp=-msse4.1)
  foreach(k IN LISTS tess_simd)
    string(REPLACE "=" ";" k ${k})
    list(GET k 0 f)
    list(GET k 1 flag)
    list(APPEND tess_src ${tess_dir}/src/arch/${f})
    set_source_files_properties(${tess_dir}/src/arch/${f} PROPERTIES COMPILE_OPTIONS ${flag})
  endforeach()
  add_library(vesk_tesseract STATIC ${tess_src})
  # Its headers are large and shared by every file: compiled in batches, the build
  # costs a fraction (files with flags of their own stay apart).
  set_target_properties(vesk_tesseract PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_definitions(vesk_tesseract PRIVATE DISABLED_LEGACY_ENGINE GRAPHICS_DISABLED
                             FAST_FLOAT HAVE_AVX HAVE_AVX2 HAVE_FMA HAVE_SSE4_1
                             _USE_MATH_DEFINES)
  target_include_directories(vesk_tesseract PRIVATE ${tess_dir}/src/api ${tess_dir}/src/arch
      ${tess_dir}/src/ccmain ${tess_dir}/src/ccstruct ${tess_dir}/src/ccutil
      ${tess_dir}/src/classify ${tess_dir}/src/cutil ${tess_dir}/src/dict ${tess_dir}/src/lstm
      ${tess_dir}/src/textord ${tess_dir}/src/viewer ${tess_dir}/src/wordrec)
  target_include_directories(vesk_tesseract SYSTEM PUBLIC ${vesk_deb_gen} ${tess_dir}/include)
  target_compile_options(vesk_tesseract PRIVATE -w)
  target_link_libraries(vesk_tesseract PUBLIC vesk_leptonica)
endif()
