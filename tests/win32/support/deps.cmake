# Included inside the test loop for the win32 module. The tests start a second
# program (tests/win32/helper), built beside them with a version resource, and a
# copy of it signed with a throw-away self-signed code-signing certificate.
set(helper_dir ${CMAKE_CURRENT_SOURCE_DIR}/win32/helper)
set(helper_res ${CMAKE_CURRENT_BINARY_DIR}/win32_helper_res.obj)
add_custom_command(OUTPUT ${helper_res}
  COMMAND ${CMAKE_RC_COMPILER} --codepage=65001 ${helper_dir}/win32_helper.rc -O coff -o ${helper_res}
  DEPENDS ${helper_dir}/win32_helper.rc VERBATIM)
add_executable(win32_helper ${helper_dir}/win32_helper.cpp ${helper_res})
target_link_libraries(win32_helper PRIVATE shell32 user32)
vesk_strict(win32_helper)

find_program(VESK_OPENSSL openssl REQUIRED)
find_program(VESK_OSSLSIGNCODE osslsigncode REQUIRED)
set(signing ${CMAKE_CURRENT_BINARY_DIR}/signing)
set(signed_helper ${CMAKE_CURRENT_BINARY_DIR}/win32_helper_signed.exe)
add_custom_command(OUTPUT ${signed_helper}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${signing}
  COMMAND ${VESK_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
          -subj "/CN=Vesk Test Publisher" -addext extendedKeyUsage=codeSigning
          -keyout ${signing}/key.pem -out ${signing}/cert.pem
  COMMAND ${CMAKE_COMMAND} -E rm -f ${signed_helper}
  COMMAND ${VESK_OSSLSIGNCODE} sign -certs ${signing}/cert.pem -key ${signing}/key.pem
          -n "Vesk helper" -h sha256 -in $<TARGET_FILE:win32_helper> -out ${signed_helper}
  DEPENDS win32_helper VERBATIM)
# The same helper signed as the build's installer publisher, for the update tests.
set(publisher_helper ${CMAKE_CURRENT_BINARY_DIR}/win32_helper_publisher.exe)
add_custom_command(OUTPUT ${publisher_helper}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${signing}
  COMMAND ${VESK_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
          -subj "/CN=${VESK_UPDATE_PUBLISHER}" -addext extendedKeyUsage=codeSigning
          -keyout ${signing}/publisher-key.pem -out ${signing}/publisher-cert.pem
  COMMAND ${CMAKE_COMMAND} -E rm -f ${publisher_helper}
  COMMAND ${VESK_OSSLSIGNCODE} sign -certs ${signing}/publisher-cert.pem
          -key ${signing}/publisher-key.pem -n "Vesk setup" -h sha256
          -in $<TARGET_FILE:win32_helper> -out ${publisher_helper}
  DEPENDS win32_helper VERBATIM)
add_custom_target(win32_helper_signed DEPENDS ${signed_helper} ${publisher_helper})
add_dependencies(vesk_test_support_win32 win32_helper win32_helper_signed)

# The loopback HTTP server of the transport tests is plain Winsock; shortcuts are
# read through the shell's COM objects.
target_link_libraries(vesk_test_support_${module} PUBLIC ws2_32 ole32 uuid)

# The program tests start vesk-translator.exe from the build folder.
if(TARGET vesk-translator)
  add_dependencies(vesk_test_support_win32 vesk-translator)
  # The setup program, made once per build the way a release makes it, from this
  # build's program and signed as the installer publisher.
  find_program(VESK_MAKENSIS makensis REQUIRED)
  set(setup_dir ${CMAKE_SOURCE_DIR}/packaging/windows)
  set(test_setup ${CMAKE_CURRENT_BINARY_DIR}/vesk-setup-test.exe)
  add_custom_command(OUTPUT ${test_setup}
    COMMAND ${setup_dir}/make-setup.sh ${VESK_VERSION} $<TARGET_FILE:vesk-translator>
            ${CMAKE_BINARY_DIR}/assets/default.json ${test_setup}
            ${signing}/publisher-cert.pem ${signing}/publisher-key.pem
    DEPENDS vesk-translator vesk-ocr vesk-assets ${publisher_helper} ${setup_dir}/make-setup.sh
            ${setup_dir}/installer.nsi ${setup_dir}/make_ico.py ${CMAKE_SOURCE_DIR}/backend/shell/icon.png
            ${CMAKE_SOURCE_DIR}/backend/shell/app_id.h
    VERBATIM)
  add_custom_target(win32_setup DEPENDS ${test_setup})
  add_dependencies(vesk_test_support_win32 win32_setup)
  # The installation tests run in a fresh prefix of their own (the target is made
  # after this file).
  cmake_language(DEFER CALL set_target_properties setup_test PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/win32/support/private-wine.sh)
endif()

# TLS: a throw-away root and a leaf for "localhost" signed by it; an HTTPS stub on
# the Linux side (Python) serves with the leaf while the tests run. (Wine 8 does not
# take a root added to either root store into its chain engine, only the host's
# bundle at the prefix's creation: see docs/windows.md.)
set(tls ${CMAKE_CURRENT_BINARY_DIR}/tls)
file(MAKE_DIRECTORY ${tls})
file(WRITE ${tls}/leaf.ext "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
add_custom_command(OUTPUT ${tls}/leaf.pem ${tls}/leaf.key
  COMMAND ${VESK_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
          -subj "/CN=Vesk Test Root" -addext basicConstraints=critical,CA:TRUE
          -addext keyUsage=critical,keyCertSign,cRLSign -keyout ${tls}/ca.key -out ${tls}/ca.pem
  COMMAND ${VESK_OPENSSL} req -newkey rsa:2048 -nodes -subj "/CN=localhost"
          -keyout ${tls}/leaf.key -out ${tls}/leaf.csr
  COMMAND ${VESK_OPENSSL} x509 -req -in ${tls}/leaf.csr -CA ${tls}/ca.pem -CAkey ${tls}/ca.key
          -set_serial 1 -days 3650 -sha256 -extfile ${tls}/leaf.ext -out ${tls}/leaf.pem
  VERBATIM)
add_custom_target(win32_tls_certificates DEPENDS ${tls}/leaf.pem)
add_dependencies(vesk_test_support_win32 win32_tls_certificates)
find_program(VESK_PYTHON3 python3 REQUIRED)
set(tls_stub ${CMAKE_CURRENT_SOURCE_DIR}/win32/support/tls_stub.py)
add_test(NAME win32_tls_stub_start COMMAND ${VESK_PYTHON3} ${tls_stub} start ${tls})
add_test(NAME win32_tls_stub_stop COMMAND ${VESK_PYTHON3} ${tls_stub} stop ${tls})
set_tests_properties(win32_tls_stub_start PROPERTIES FIXTURES_SETUP win32_tls LABELS win32)
set_tests_properties(win32_tls_stub_stop PROPERTIES FIXTURES_CLEANUP win32_tls LABELS win32)
# The test itself is added after this file. tls_trusted_test runs its trusted case
# in a fresh prefix that takes the root from a private view of the host's bundle.
cmake_language(DEFER CALL set_tests_properties tls_test PROPERTIES FIXTURES_REQUIRED win32_tls)
add_test(NAME tls_trusted_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/support/trusted-wine.sh ${tls}
          ${CMAKE_CURRENT_BINARY_DIR}/tls_test.exe --gtest_filter=TlsWin32.AServerWithATrustedRootIsReached)
set_tests_properties(tls_trusted_test PROPERTIES FIXTURES_REQUIRED win32_tls LABELS win32
  TIMEOUT ${VESK_TEST_TIMEOUT})

# The WebView2 double, laid out as an Evergreen runtime's folder
# (<version>/EBWebView/x64/EmbeddedBrowserWebView.dll); the window tests register
# that folder in the prefix's registry as the runtime does.
set(webview2_double_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2-double/100.0.0.0/EBWebView/x64)
add_library(webview2_double SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2_double/embedded_browser_double.cpp)
target_include_directories(webview2_double PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(webview2_double PRIVATE nlohmann_json::nlohmann_json ole32 shlwapi)
target_link_options(webview2_double PRIVATE -static -static-libgcc -static-libstdc++)
set_target_properties(webview2_double PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${webview2_double_dir})
vesk_strict(webview2_double)
add_dependencies(vesk_test_support_win32 webview2_double)

# The check a person runs on Windows against the real runtime (docs/windows.md),
# built beside vesk-translator.exe; it has no test here (Wine has no runtime).
add_executable(webview2_check ${CMAKE_CURRENT_SOURCE_DIR}/win32/webview2_check/webview2_check.cpp)
target_link_libraries(webview2_check PRIVATE ${VESK_MODULES})
set_target_properties(webview2_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
vesk_strict(webview2_check)
add_dependencies(vesk_test_support_win32 webview2_check)

# The local HTTP API: the Linux build's tests, with the engines' loopback stubs
# (the library's server, compiled in here as in the program).
set(engines_support ${CMAKE_CURRENT_SOURCE_DIR}/engines/support)
add_executable(http_api_test ${CMAKE_CURRENT_SOURCE_DIR}/automation/http_api_test.cpp
  ${engines_support}/stub_server.cpp ${engines_support}/first_start.cpp
  ${engines_support}/recording_proxy.cpp)
target_link_libraries(http_api_test PRIVATE ${VESK_MODULES} GTest::gtest GTest::gmock
  GTest::gtest_main iphlpapi)
target_include_directories(http_api_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(http_api_test PRIVATE VESK_SOURCE_DIR_LITERAL="${CMAKE_SOURCE_DIR}")
vesk_strict(http_api_test)
add_test(NAME http_api_test COMMAND http_api_test)
set_tests_properties(http_api_test PROPERTIES LABELS win32 TIMEOUT ${VESK_TEST_TIMEOUT})
