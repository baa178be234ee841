# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each test that
# skipped in this run did, below ctest's summary, which names them only. A test that
# skips writes its reason to the file that ZEMBRIK_SKIP_REASON_FILE names (one file
# per test in DIR, named after it); ctest empties DIR before the tests (PRE_TEST).
#   cmake -DDIR=... -P skip-reasons.cmake
file(GLOB reasons "${DIR}/*")
if(NOT reasons)
  return()
endif()
list(SORT reasons)
# On standard output: ctest shows only that of these commands.
function(say text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")
endfunction()
say("Why they did not run:")
foreach(file IN LISTS reasons)
  get_filename_component(test "${file}" NAME)
  file(READ "${file}" reason)
  string(STRIP "${reason}" reason)
  say("	  ${test}: ${reason}")
endforeach()
