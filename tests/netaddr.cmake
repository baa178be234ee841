# Fuzzing of zembrik-netaddr's command-line parser with libFuzzer, built by clang like
# the TFTP fuzz target (tests/fuzz.cmake, whose probe for a working libFuzzer it shares
# when that ran first). The test "fuzz_netaddr_args" runs it for 30 seconds from the seed
# corpus (label "fuzz"); new inputs go to a corpus in the build folder.
find_program(ZEMBRIK_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(ZEMBRIK_CLANGXX AND NOT DEFINED ZEMBRIK_CLANG_FUZZER_WORKS)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_netaddr_probe.cpp)
  file(WRITE ${probe} "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${ZEMBRIK_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe} -o ${probe}.out
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(ZEMBRIK_CLANG_FUZZER_WORKS ON CACHE INTERNAL "")
  else()
    set(ZEMBRIK_CLANG_FUZZER_WORKS OFF CACHE INTERNAL "")
  endif()
endif()
if(ZEMBRIK_CLANGXX AND ZEMBRIK_CLANG_FUZZER_WORKS)
  # The output file and the target have different names (Ninja refuses a target that
  # names itself as its input).
  set(netaddr_fuzz_out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_netaddr_args.bin)
  set(netaddr_fuzz_sources
    ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_netaddr_args.cpp
    ${CMAKE_SOURCE_DIR}/netaddr/Arguments.cpp)
  add_custom_command(OUTPUT ${netaddr_fuzz_out}
    COMMAND ${ZEMBRIK_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR} ${netaddr_fuzz_sources} -o ${netaddr_fuzz_out}
    DEPENDS ${netaddr_fuzz_sources} ${CMAKE_SOURCE_DIR}/netaddr/Arguments.h
    COMMENT "Building the helper's argument fuzz target with clang")
  add_custom_target(fuzz_netaddr_args ALL DEPENDS ${netaddr_fuzz_out})
  set(netaddr_fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_netaddr_corpus)
  file(MAKE_DIRECTORY ${netaddr_fuzz_work})
  add_test(NAME fuzz_netaddr_args
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${netaddr_fuzz_out} -max_total_time=30 -rss_limit_mb=1024 -max_len=256 -timeout=10
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/netaddr-
            ${netaddr_fuzz_work} ${CMAKE_SOURCE_DIR}/tests/fuzz/netaddr-corpus)
  set_tests_properties(fuzz_netaddr_args PROPERTIES LABELS fuzz TIMEOUT 120)
else()
  message(STATUS "no clang++ with libFuzzer: the helper's argument fuzz target is not built")
endif()

# The privileged helper links no libnl: its load-time code reads NLSYSCONFDIR, NLDBG and
# NLCB from the caller's environment and parses files.
add_test(NAME netaddr_links_no_libnl
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -i libnl" sh $<TARGET_FILE:zembrik-netaddr>)
