# One static library per subsystem folder: every .cpp/.h in the folder belongs to it.
# Headers are included as "<subsystem>/<File>.h" from the recorder root.
function(vistrel_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${all})
    set(scope PUBLIC)
  else()
    # A subsystem whose code has not landed yet still gives its dependants the include root.
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/recorder)
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS})
endfunction()
