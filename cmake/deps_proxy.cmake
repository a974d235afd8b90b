if(WIN32)
  target_link_libraries(vesk_${name} ${scope} advapi32)
endif()
