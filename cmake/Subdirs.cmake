# Adds every direct sub-folder of the current folder, in name order. Each must carry a
# CMakeLists.txt: a folder without one would drop out of the build unnoticed.
macro(harbix_add_child_dirs)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_child}")
      if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt")
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_child} has no CMakeLists.txt")
      endif()
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
