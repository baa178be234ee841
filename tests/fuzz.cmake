# Fuzzing of the TFTP upload's datagram handling with libFuzzer. The target is built by
# clang (whatever compiler builds the rest) from the protocol core's sources, and the
# test "fuzz_tftp_datagram" runs it for 60 seconds from the seed corpus (label "fuzz";
# leave it out with ctest -LE fuzz). New inputs go to a corpus in the build folder, never
# into the sources; crashes land in the build folder as crash-*.
find_program(ZEMBRIK_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(ZEMBRIK_CLANGXX AND NOT DEFINED ZEMBRIK_CLANG_FUZZER_WORKS)
  # clang without its fuzzer runtime (libclang-rt-*-dev) cannot link the target.
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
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
  set(fuzz_out ${CMAKE_CURRENT_BINARY_DIR}/fuzz_tftp_datagram)
  set(fuzz_sources
    ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_tftp_datagram.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/stubs.cpp
    ${CMAKE_SOURCE_DIR}/device/TftpUpload.cpp
    ${CMAKE_SOURCE_DIR}/platform/Udp.cpp
    ${CMAKE_SOURCE_DIR}/platform/File.cpp)
  add_custom_command(OUTPUT ${fuzz_out}
    COMMAND ${ZEMBRIK_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR} ${fuzz_sources} -o ${fuzz_out}
    DEPENDS ${fuzz_sources}
            ${CMAKE_SOURCE_DIR}/device/TftpUpload.h ${CMAKE_SOURCE_DIR}/device/Worker.h
            ${CMAKE_SOURCE_DIR}/platform/Thread.h ${CMAKE_SOURCE_DIR}/platform/Window.h
            ${CMAKE_SOURCE_DIR}/platform/Udp.h ${CMAKE_SOURCE_DIR}/platform/File.h
    COMMENT "Building the TFTP fuzz target with clang")
  add_custom_target(fuzz_tftp_datagram ALL DEPENDS ${fuzz_out})
  set(fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_tftp_corpus)
  file(MAKE_DIRECTORY ${fuzz_work})
  add_test(NAME fuzz_tftp_datagram
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${fuzz_out} -max_total_time=60 -rss_limit_mb=1024 -max_len=4096 -timeout=10
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
            ${fuzz_work} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
  set_tests_properties(fuzz_tftp_datagram PROPERTIES LABELS fuzz TIMEOUT 180)
else()
  message(STATUS "no clang++ with libFuzzer: the TFTP fuzz target is not built")
endif()
