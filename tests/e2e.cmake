# The driver that runs the real wizard in-process and works through its pages as a user
# would; the end-to-end tests and the headless demo run it inside the lab.
add_executable(zembrik-driver ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver.cpp)
target_link_libraries(zembrik-driver PRIVATE zembrik_core Qt6::Test)
set_target_properties(zembrik-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# One ctest entry per case; each makes its own lab, so they run in parallel.
set(ZEMBRIK_E2E_CASES
  upgrade-keep upgrade-default rescue silent noroute http-error empty tftp-error file-removed
  exit-101 exit-102 exit-103-request exit-104 exit-105-request exit-105-address exit-105-upload exit-106
  continue-103-request sigint sigterm sighup)
list(APPEND ZEMBRIK_E2E_CASES held-enter file-too-large)
foreach(case ${ZEMBRIK_E2E_CASES})
  add_test(NAME e2e_${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_${case} PROPERTIES LABELS "net;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()

# The program's own options.
add_test(NAME zembrik_version COMMAND zembrik --version)
set_tests_properties(zembrik_version PROPERTIES PASS_REGULAR_EXPRESSION "^zembrik ${PROJECT_VERSION}\n$")
add_test(NAME zembrik_help COMMAND zembrik --help)
set_tests_properties(zembrik_help PROPERTIES PASS_REGULAR_EXPRESSION "Usage: zembrik \\[--help\\] \\[--version\\]")
