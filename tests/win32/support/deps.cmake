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
add_custom_target(win32_helper_signed DEPENDS ${signed_helper})
add_dependencies(vesk_test_support_win32 win32_helper win32_helper_signed)

# The loopback HTTP server of the transport tests is plain Winsock.
target_link_libraries(vesk_test_support_${module} PUBLIC ws2_32)
