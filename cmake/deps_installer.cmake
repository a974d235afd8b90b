# Linked inside vesk_module(installer): trust policy, certificate names, shell start.
if(WIN32)
  target_link_libraries(vesk_${name} ${scope} wintrust crypt32 shell32)
endif()
