# harbix_module(NAME DEPS a b ...): a static library of every .cpp in the current folder, with
# src/ on the include path, linked to the modules it uses.
function(harbix_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${_sources})
  harbix_target_defaults(${name})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  harbix_link_modules(${name} ${M_DEPS})
endfunction()

# Links `target` to `deps` (PUBLIC). A dependency named harbix_* that no folder defines by the end
# of the configuration stops it, instead of turning into a "-lharbix_..." the linker looks for.
function(harbix_link_modules target)
  target_link_libraries(${target} PUBLIC ${ARGN})
  foreach(dep ${ARGN})
    if(dep MATCHES "^harbix_")
      set_property(GLOBAL APPEND PROPERTY HARBIX_MODULE_LINKS "${target}>${dep}")
    endif()
  endforeach()
endfunction()

function(harbix_check_module_links)
  get_property(_links GLOBAL PROPERTY HARBIX_MODULE_LINKS)
  foreach(link ${_links})
    string(REPLACE ">" ";" _pair "${link}")
    list(GET _pair 0 _from)
    list(GET _pair 1 _to)
    if(NOT TARGET ${_to})
      message(FATAL_ERROR "${_from} links to ${_to}, which no folder of the build defines")
    endif()
  endforeach()
endfunction()
