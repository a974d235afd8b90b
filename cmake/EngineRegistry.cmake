# The engines' own descriptions (backend/engines/<key>/engine.json, in the order of
# backend/engines/registry.def) built into the core module as text: the settings
# store seals by them, the engines take their addresses and languages from them.
set(vesk_registry ${CMAKE_SOURCE_DIR}/backend/engines/registry.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vesk_registry})
file(STRINGS ${vesk_registry} vesk_registry_lines REGEX "^VESK_ENGINE\\([A-Za-z0-9_]+\\)")
set(vesk_descriptions "")
foreach(line IN LISTS vesk_registry_lines)
  string(REGEX REPLACE "^VESK_ENGINE\\(([A-Za-z0-9_]+)\\).*" "\\1" key "${line}")
  set(json ${CMAKE_SOURCE_DIR}/backend/engines/${key}/engine.json)
  if(NOT EXISTS ${json})
    message(FATAL_ERROR "registry.def names ${key}, but backend/engines/${key}/engine.json is missing")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  file(READ ${json} text)
  string(APPEND vesk_descriptions "      R\"vesk_json(${text})vesk_json\",\n")
endforeach()
set(vesk_descriptions_cpp ${CMAKE_BINARY_DIR}/generated/engine_descriptions.cpp)
file(CONFIGURE OUTPUT ${vesk_descriptions_cpp} @ONLY CONTENT
"// Written by cmake/EngineRegistry.cmake from backend/engines/registry.def.
#include <string_view>
#include <vector>

namespace vesk::config {

const std::vector<std::string_view>& BuiltInDescriptions() {
  static const std::vector<std::string_view> texts = {
@vesk_descriptions@  };
  return texts;
}

}  // namespace vesk::config
")
target_sources(vesk_core PRIVATE ${vesk_descriptions_cpp})
