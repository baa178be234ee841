# cmake -DLAYER=NAME -DALLOWED="dir;dir" -DFILES="file;file" [-DSTAMP=FILE] -P check-includes.cmake
# Fails when a source of the layer NAME includes anything but the C++ standard library
# and headers of the project folders in ALLOWED. The toolkit, curl, netlink and POSIX
# are reached through platform/ only; this check is what makes that hold for headers on
# the compiler's default path (curl, POSIX), which no link setting could keep out.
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
# numbers and signals, <filesystem> the file system; all of it is platform/'s.

set(faults "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST std_headers)
        string(APPEND faults "  ${file}: <${CMAKE_MATCH_1}> is not the C++ standard library\n")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[^/]+" folder "${header}")
      if(NOT header MATCHES "/" OR NOT folder IN_LIST ALLOWED)
        string(APPEND faults "  ${file}: \"${header}\" is outside ${LAYER}'s reach (${ALLOWED})\n")
      endif()
    else()
      string(APPEND faults "  ${file}: an include this check cannot read: ${line}\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "layer ${LAYER}: includes that belong to platform/:\n${faults}")
endif()
if(STAMP)
  get_filename_component(stamp_dir "${STAMP}" DIRECTORY)
  file(MAKE_DIRECTORY "${stamp_dir}")
  file(TOUCH "${STAMP}")
endif()
