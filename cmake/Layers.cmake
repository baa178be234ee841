# zembrik_layer(NAME [ALLOWED folder...] [UNCHECKED] [SOURCES file...] [EXCLUDE file...])
# makes the static library zembrik_NAME from the .cpp files of the folder NAME (or the
# SOURCES given, relative to the top folder), without the EXCLUDE ones. Unless UNCHECKED,
# every source and header of the layer may include only the C++ standard library and the
# project folders ALLOWED: cmake/check-includes.cmake runs before the layer compiles and
# fails the build otherwise. Together with the PRIVATE links of zembrik_platform (no Qt,
# curl or libmnl include path reaches any other layer), this keeps the toolkit, curl,
# netlink and POSIX inside platform/. A layer with no sources makes no target.
function(zembrik_layer name)
  cmake_parse_arguments(L "UNCHECKED" "" "ALLOWED;SOURCES;EXCLUDE" ${ARGN})
  if(L_SOURCES)
    set(sources)
    foreach(f IN LISTS L_SOURCES)
      if(EXISTS ${CMAKE_SOURCE_DIR}/${f})
        list(APPEND sources ${CMAKE_SOURCE_DIR}/${f})
      endif()
    endforeach()
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  endif()
  foreach(f IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(zembrik_${name} STATIC ${sources})
  target_include_directories(zembrik_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(NOT L_UNCHECKED)
    set(headers)
    foreach(f IN LISTS sources)
      string(REGEX REPLACE "\\.cpp$" ".h" h ${f})
      if(EXISTS ${h})
        list(APPEND headers ${h})
      endif()
    endforeach()
    if(NOT L_SOURCES)
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.h)
    endif()
    zembrik_check_includes(zembrik_${name} ${name} ALLOWED ${L_ALLOWED} FILES ${sources} ${headers})
  endif()
endfunction()

# zembrik_check_includes(TARGET LAYER ALLOWED folder... SOURCES|FILES file...): the
# include check of LAYER over the files, run before TARGET compiles.
function(zembrik_check_includes target layer)
  cmake_parse_arguments(C "" "" "ALLOWED;SOURCES;FILES" ${ARGN})
  set(files ${C_FILES})
  foreach(f IN LISTS C_SOURCES)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layers/${layer}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} "-DALLOWED=${C_ALLOWED}" "-DFILES=${files}"
            -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake
    COMMENT "Checking the includes of layer ${layer}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
