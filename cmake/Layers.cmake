# zembrik_layer(NAME [ALLOWED layer...] [SYSTEM regex...] [UNCHECKED]
#               [SOURCES file...] [HEADERS file...] [EXCLUDE file...])
# makes the static library zembrik_NAME from the .cpp files of the folder NAME (or the
# SOURCES given, relative to the top folder, with their headers of the same name and the
# HEADERS given), without the EXCLUDE ones. Unless UNCHECKED, every source and header of
# the layer, and every project header they reach, may include only the C++ standard
# library, the system headers matching SYSTEM and headers of the layers ALLOWED:
# cmake/check-includes.cmake runs before the layer compiles and fails the build
# otherwise. Together with the PRIVATE links of zembrik_platform (no Qt, curl or libmnl
# include path reaches any other layer), this keeps the toolkit, curl, netlink and POSIX
# inside platform/ and the low netlink/ room.
#
# A header belongs to the layer whose SOURCES or HEADERS list it, else to the layer of
# its folder. A file listed that does not exist, a layer without sources, and a layer
# ALLOWED that no zembrik_layer or zembrik_layer_rules names fail at configure time.
function(zembrik_layer name)
  cmake_parse_arguments(L "UNCHECKED" "" "ALLOWED;SYSTEM;SOURCES;HEADERS;EXCLUDE" ${ARGN})
  set(owned)
  if(L_SOURCES)
    set(sources)
    foreach(f IN LISTS L_SOURCES L_HEADERS)
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
        message(FATAL_ERROR "layer ${name}: ${f} does not exist")
      endif()
    endforeach()
    foreach(f IN LISTS L_SOURCES)
      list(APPEND sources ${CMAKE_SOURCE_DIR}/${f})
      list(APPEND owned ${f})
      string(REGEX REPLACE "\\.cpp$" ".h" h ${f})
      if(EXISTS ${CMAKE_SOURCE_DIR}/${h})
        list(APPEND owned ${h})
      endif()
    endforeach()
    list(APPEND owned ${L_HEADERS})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  endif()
  foreach(f IN LISTS L_EXCLUDE)
    if(NOT ${CMAKE_SOURCE_DIR}/${f} IN_LIST sources)
      message(FATAL_ERROR "layer ${name}: EXCLUDE ${f} is not one of its sources")
    endif()
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "layer ${name}: no sources (${CMAKE_SOURCE_DIR}/${name}/*.cpp)")
  endif()
  add_library(zembrik_${name} STATIC ${sources})
  target_include_directories(zembrik_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set(rules FILES ${owned})
  if(L_UNCHECKED)
    list(APPEND rules UNCHECKED)
  else()
    list(APPEND rules ALLOWED ${L_ALLOWED} SYSTEM ${L_SYSTEM})
  endif()
  zembrik_layer_rules(${name} ${rules})
  if(NOT L_UNCHECKED)
    set(files ${sources})
    foreach(f IN LISTS owned)
      list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
    endforeach()
    if(NOT L_SOURCES)
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.h)
      list(APPEND files ${headers})
    endif()
    list(REMOVE_DUPLICATES files)
    zembrik_check_includes(zembrik_${name} ${name} FILES ${files})
  endif()
endfunction()

# zembrik_layer_rules(NAME [UNCHECKED] [ALLOWED layer...] [SYSTEM regex...] [FILES file...])
# records what layer NAME may include and which files outside a folder of its name it
# holds (relative to the top folder), for the include check of every layer.
function(zembrik_layer_rules name)
  cmake_parse_arguments(R "UNCHECKED" "" "ALLOWED;SYSTEM;FILES" ${ARGN})
  get_property(known GLOBAL PROPERTY ZEMBRIK_LAYERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "layer ${name} is defined twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEMBRIK_LAYERS ${name})
  set(text "")
  if(R_UNCHECKED)
    string(APPEND text "set(ZL_${name}_CHECKED FALSE)\n")
  else()
    string(APPEND text "set(ZL_${name}_CHECKED TRUE)\n")
  endif()
  string(APPEND text "set(ZL_${name}_ALLOWED [==[${R_ALLOWED}]==])\n")
  string(APPEND text "set(ZL_${name}_SYSTEM [==[${R_SYSTEM}]==])\n")
  foreach(f IN LISTS R_FILES)
    string(APPEND text "set(ZL_OWNER_${f} ${name})\n")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY ZEMBRIK_LAYER_RULES "${text}")
  string(REPLACE ";" "," allowed "${R_ALLOWED}")
  set_property(GLOBAL APPEND PROPERTY ZEMBRIK_LAYER_ALLOWED "${name}:${allowed}")
endfunction()

# zembrik_check_includes(TARGET LAYER [SOURCES|FILES file...]): the include check of
# LAYER (its rules as zembrik_layer_rules recorded them) over the files, run before
# TARGET compiles, and again whenever one of the files it read changes.
set(ZEMBRIK_LAYER_RULES_FILE ${CMAKE_BINARY_DIR}/layers/rules.cmake)
function(zembrik_check_includes target layer)
  cmake_parse_arguments(C "" "" "SOURCES;FILES" ${ARGN})
  set(files ${C_FILES})
  foreach(f IN LISTS C_SOURCES)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
      message(FATAL_ERROR "the include check of ${layer}: ${f} does not exist")
    endif()
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layers/${layer}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${layer} "-DFILES=${files}" -DTOP=${CMAKE_SOURCE_DIR}
            -DRULES=${ZEMBRIK_LAYER_RULES_FILE} -DSTAMP=${stamp} -DDEPFILE=${stamp}.d
            -P ${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check-includes.cmake ${ZEMBRIK_LAYER_RULES_FILE}
    DEPFILE ${stamp}.d
    COMMENT "Checking the includes of layer ${layer}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# At the end of the configuration: every layer named in an ALLOWED exists, and the
# rules file holds them all (rewritten only when it changes).
function(zembrik_write_layer_rules)
  get_property(known GLOBAL PROPERTY ZEMBRIK_LAYERS)
  get_property(pairs GLOBAL PROPERTY ZEMBRIK_LAYER_ALLOWED)
  foreach(pair IN LISTS pairs)
    string(REGEX REPLACE ":.*$" "" name "${pair}")
    string(REGEX REPLACE "^[^:]*:" "" allowed "${pair}")
    string(REPLACE "," ";" allowed "${allowed}")
    foreach(a IN LISTS allowed)
      if(NOT a IN_LIST known)
        message(FATAL_ERROR "layer ${name}: ALLOWED names ${a}, which is no layer (${known})")
      endif()
    endforeach()
  endforeach()
  get_property(text GLOBAL PROPERTY ZEMBRIK_LAYER_RULES)
  file(CONFIGURE OUTPUT ${ZEMBRIK_LAYER_RULES_FILE} CONTENT "${text}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zembrik_write_layer_rules)
