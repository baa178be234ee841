# Fuzzing where outside input enters, with libFuzzer: the TFTP upload's datagram handling
# and the HTTP reply path of the CGI requests. Each target is built by clang (whatever
# compiler builds the rest) from the sources it drives, and its test runs it for a bounded
# time from its seed corpus (label "fuzz"; leave them out with ctest -LE fuzz). New inputs
# go to a corpus in the build folder, never into the sources; crashes land in the build
# folder as crash-*.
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

# zembrik_fuzz_target(NAME SECONDS SOURCES ... HEADERS ... FLAGS ...): builds NAME.bin
# (the file must not share the target's name: Ninja refuses two rules for one output)
# and the test NAME, which runs it for SECONDS from tests/fuzz/corpus/NAME.
function(zembrik_fuzz_target name seconds)
  cmake_parse_arguments(F "" "" "SOURCES;HEADERS;FLAGS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  list(TRANSFORM F_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM F_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/)
  add_custom_command(OUTPUT ${out}
    COMMAND ${ZEMBRIK_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra ${ZEMBRIK_CXX_WARNINGS}
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -I${CMAKE_SOURCE_DIR} ${F_SOURCES} -o ${out} ${F_FLAGS}
    DEPENDS ${F_SOURCES} ${F_HEADERS}
    COMMENT "Building the fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${out} -max_total_time=${seconds} -rss_limit_mb=1024 -max_len=4096 -timeout=10
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-
            ${work} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()

if(ZEMBRIK_CLANGXX AND ZEMBRIK_CLANG_FUZZER_WORKS)
  # Each target builds only the pure code it drives: no I/O, no curl, no Qt, no workers.
  # The TFTP protocol core.
  zembrik_fuzz_target(fuzz_tftp_datagram 60
    SOURCES tests/fuzz/fuzz_tftp_datagram.cpp tftp/TftpProtocol.cpp platform/Addresses.cpp
    HEADERS tftp/TftpProtocol.h tftp/TftpResult.h platform/Addresses.h tests/support/TftpPackets.h)
  # The HTTP reply reader and the CGI reply text made of its body.
  zembrik_fuzz_target(fuzz_http_reply 45
    SOURCES tests/fuzz/fuzz_http_reply.cpp platform/HttpReply.cpp device/CgiReply.cpp
    HEADERS platform/HttpReply.h device/CgiReply.h)
  zembrik_fuzz_target(fuzz_netaddr_args 30
    SOURCES tests/fuzz/fuzz_netaddr_args.cpp netaddr/Arguments.cpp
    HEADERS netaddr/Arguments.h)
else()
  message(STATUS "no clang++ with libFuzzer: the fuzz targets are not built")
endif()
