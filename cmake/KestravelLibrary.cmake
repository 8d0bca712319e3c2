# kestravel_library(NAME DIRS dir... DEPS target...)
#
# One static library per subsystem. Sources are the .cpp files directly in
# the listed folders (relative to src/); headers live beside them and are
# included as "graph/property.h" and so on. A subsystem with no sources yet
# becomes an interface library so that its dependants still link.
# DEPS is the only way one subsystem may reach another: the link graph is
# the dependency graph of the system.
function(kestravel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
