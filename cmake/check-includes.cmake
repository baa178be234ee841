# cmake -DLAYER=NAME -DFILES="file;file" [-DALLOWED="layer;layer"] [-DSYSTEM="regex;regex"]
#       [-DTOP=DIR] [-DRULES=FILE] [-DSTAMP=FILE] [-DDEPFILE=FILE] -P check-includes.cmake
# Fails when a file of the layer NAME, or a project header it reaches, includes anything
# but the C++ standard library, the system headers of SYSTEM and headers of the layers in
# ALLOWED. The toolkit, curl, netlink and POSIX are reached through platform/ only (and
# the low netlink/ room); this check is what makes that hold for headers on the
# compiler's default path (curl, POSIX), which no link setting could keep out.
#
# A project header ("folder/Name.h") belongs to a layer: the one whose files RULES lists
# it among, else the layer named like its folder. It must be a layer of ALLOWED. With
# TOP, the header (TOP/folder/Name.h, which must exist) is read in its turn, and each of
# its includes must be in the reach of NAME and also in that of the header's own layer
# (when RULES knows that layer and checks it): a tftp/ header that includes
# "platform/Udp.h" fails the tftp/ layer however deep it sits.
#
# RULES (written by cmake/Layers.cmake) sets for every layer L: ZL_L_ALLOWED, ZL_L_SYSTEM,
# ZL_L_CHECKED, and ZL_OWNER_<path> for the files a layer holds outside a folder of its
# name. ALLOWED and SYSTEM, when not given, come from it. DEPFILE lists every file read.
cmake_minimum_required(VERSION 3.25)
set(std_headers
  algorithm any array atomic barrier bit bitset cassert cctype cfenv cfloat charconv
  chrono cinttypes climits clocale cmath compare complex concepts condition_variable
  coroutine cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  deque exception execution format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
  map memory memory_resource mutex new numbers numeric optional ostream queue random
  ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
  sstream stack stdexcept stop_token streambuf string string_view syncstream
  system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
  utility valarray variant vector version)
# Not in the list on purpose: <cerrno>, <csignal> and <csetjmp> carry the system's error
# numbers and signals, <filesystem> the file system; all of it is platform/'s (a layer
# on the system, such as netlink/, names them in its SYSTEM).

if(RULES)
  include("${RULES}")
endif()
if(NOT DEFINED ALLOWED)
  set(ALLOWED "${ZL_${LAYER}_ALLOWED}")
endif()
if(NOT DEFINED SYSTEM)
  set(SYSTEM "${ZL_${LAYER}_SYSTEM}")
endif()
set(ZL_${LAYER}_ALLOWED "${ALLOWED}")
set(ZL_${LAYER}_SYSTEM "${SYSTEM}")
set(ZL_${LAYER}_CHECKED TRUE)

# The layer a project header (or source) belongs to.
function(owner_of out rel)
  if(DEFINED ZL_OWNER_${rel})
    set(${out} "${ZL_OWNER_${rel}}" PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[^/]+" folder "${rel}")
    set(${out} "${folder}" PARENT_SCOPE)
  endif()
endfunction()

# Whether one include is within the reach of layer: sets ${out} to "" or to why not.
function(reach_fault out layer kind name owner)
  set(why "")
  if(kind STREQUAL "system")
    if(NOT name IN_LIST std_headers)
      set(found FALSE)
      foreach(re IN LISTS ZL_${layer}_SYSTEM)
        if(name MATCHES "${re}")
          set(found TRUE)
        endif()
      endforeach()
      if(NOT found)
        if(layer STREQUAL LAYER)
          set(why "<${name}> is not the C++ standard library")
        else()
          set(why "<${name}> is outside ${layer}'s reach")
        endif()
      endif()
    endif()
  elseif(NOT name MATCHES "/" OR NOT owner IN_LIST ZL_${layer}_ALLOWED)
    set(why "\"${name}\" is outside ${layer}'s reach (${ZL_${layer}_ALLOWED})")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

set(faults "")
set(read "")
# The work list: a file and the layer that owns it ("" for NAME's own files).
set(queue "")
foreach(file IN LISTS FILES)
  list(APPEND queue "${file}|")
endforeach()
while(queue)
  list(POP_FRONT queue item)
  string(REGEX REPLACE "\\|[^|]*$" "" file "${item}")
  string(REGEX REPLACE "^.*\\|" "" holder "${item}")
  if(file IN_LIST read)
    continue()
  endif()
  list(APPEND read "${file}")
  # The rule sets this file answers to: NAME's, and its own layer's when known and checked.
  set(layers "${LAYER}")
  if(holder AND NOT holder STREQUAL LAYER AND ZL_${holder}_CHECKED)
    list(APPEND layers "${holder}")
  endif()
  set(via "")
  if(holder)
    set(via " (reached from ${LAYER})")
  endif()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(kind system)
      set(name "${CMAKE_MATCH_1}")
      set(owner "")
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(kind project)
      set(name "${CMAKE_MATCH_1}")
      owner_of(owner "${name}")
    else()
      string(APPEND faults "  ${file}: an include this check cannot read: ${line}\n")
      continue()
    endif()
    set(ok TRUE)
    foreach(layer IN LISTS layers)
      reach_fault(why "${layer}" ${kind} "${name}" "${owner}")
      if(why)
        string(APPEND faults "  ${file}${via}: ${why}\n")
        set(ok FALSE)
      endif()
    endforeach()
    if(ok AND kind STREQUAL "project" AND TOP)
      if(EXISTS "${TOP}/${name}" AND NOT IS_DIRECTORY "${TOP}/${name}")
        list(APPEND queue "${TOP}/${name}|${owner}")
      else()
        string(APPEND faults "  ${file}${via}: \"${name}\" is not a file under ${TOP}\n")
      endif()
    endif()
  endforeach()
endwhile()

if(faults)
  message(FATAL_ERROR "layer ${LAYER}: includes beyond its reach:\n${faults}")
endif()
if(STAMP)
  get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
  file(MAKE_DIRECTORY "${stamp_dir}")
  file(TOUCH "${STAMP}")
  if(DEPFILE)
    list(JOIN read " " deps)
    file(WRITE "${DEPFILE}" "${STAMP}: ${deps}\n")
  endif()
endif()
