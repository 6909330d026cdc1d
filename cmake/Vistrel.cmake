# The recorder's source root, for the Linux and the Windows project alike.
get_filename_component(VISTREL_RECORDER_DIR ${CMAKE_CURRENT_LIST_DIR}/../recorder ABSOLUTE)

# One static library per subsystem folder: every .cpp/.h in the folder belongs to it.
# Headers are included as "<subsystem>/<File>.h" from the recorder root.
function(vistrel_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM all ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  set(sources ${all})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${all})
    set(scope PUBLIC)
  else()
    # A subsystem whose code has not landed yet still gives its dependants the include root.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${VISTREL_RECORDER_DIR})
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
endfunction()
