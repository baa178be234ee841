# The driver that runs the real wizard in-process and works through its pages as a user
# would; the end-to-end tests and the headless demo run it inside the lab.
add_executable(zembrik-driver ${CMAKE_CURRENT_SOURCE_DIR}/e2e/driver.cpp)
target_link_libraries(zembrik-driver PRIVATE zembrik_app Qt6::Widgets Qt6::Test)
set_target_properties(zembrik-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# One ctest entry per case; each makes its own lab, so they run in parallel.
set(ZEMBRIK_E2E_CASES
  upgrade-keep upgrade-default rescue silent noroute http-error empty tftp-error file-removed
  exit-101 exit-102 exit-103-request exit-104 exit-105-request exit-105-address exit-105-upload exit-106
  continue-103-request sigint sigterm sighup
  rescue-route rescue-noaddr rescue-nm upgrade-default-nm upgrade-slow-boot kill9-upload kill9-all handset-survives handset-upgrade
  sigquit sigusr1 sigusr2 sigalrm)
list(APPEND ZEMBRIK_E2E_CASES held-enter file-too-large unprivileged helper-missing interface-unknown backup-error
  rescue-other-address rescue-choose)
foreach(case ${ZEMBRIK_E2E_CASES})
  add_test(NAME e2e_${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_${case} PROPERTIES LABELS "net;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
# Waits for the temporary address's lifetime (about 120 s) to run out.
set_tests_properties(e2e_kill9-all PROPERTIES TIMEOUT 420)

# The program's own options.
add_test(NAME zembrik_version COMMAND zembrik --version)
set_tests_properties(zembrik_version PROPERTIES LABELS unit PASS_REGULAR_EXPRESSION "^zembrik ${PROJECT_VERSION}\n$")
add_test(NAME zembrik_help COMMAND zembrik --help)
set_tests_properties(zembrik_help PROPERTIES LABELS unit PASS_REGULAR_EXPRESSION "Usage: zembrik \\[--help\\] \\[--version\\]")
add_test(NAME zembrik_help_options COMMAND zembrik --help)
set_tests_properties(zembrik_help_options PROPERTIES LABELS unit
  PASS_REGULAR_EXPRESSION "\n  --verbose [^\n]*standard error.*\n  --interface NAME ")

# Usage errors: one line on standard error that points to --help, and exit status 2,
# before any window.
set(ZEMBRIK_USAGE_ERRORS
  "bogus|--bogus"
  "interface-missing|--interface"
  "interface-empty|--interface="
  "interface-slash|--interface=a/b"
  "interface-space|--interface=a b"
  "interface-long|--interface=abcdefghijklmnop")
foreach(entry ${ZEMBRIK_USAGE_ERRORS})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 case)
  list(GET parts 1 arg)
  add_test(NAME zembrik_usage_${case}
    COMMAND sh -c "\"$0\" \"$1\"; echo \"exit=$?\"" $<TARGET_FILE:zembrik> "${arg}")
  set_tests_properties(zembrik_usage_${case} PROPERTIES LABELS unit
    PASS_REGULAR_EXPRESSION "^zembrik: [^\n]*; see --help\nexit=2\n$")
endforeach()

# Without a display the program says so and ends with 1 instead of aborting in Qt; also
# with a DISPLAY whose server is not there, and with a valid option given.
add_test(NAME zembrik_no_display
  COMMAND sh -c "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"$0\"; echo \"exit=$?\"; env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4093 \"$0\" --interface eth0; echo \"exit=$?\""
          $<TARGET_FILE:zembrik>)
set_tests_properties(zembrik_no_display PROPERTIES LABELS unit
  PASS_REGULAR_EXPRESSION "^zembrik needs a graphical session \\(X11 or Wayland\\)\nexit=1\nzembrik needs a graphical session \\(X11 or Wayland\\)\nexit=1\n$")

# Each termination signal runs the exit clean-up and ends with 128+signo, under a launcher
# that ignores SIGCHLD; the wizard runs in a network namespace of the test's own.
add_test(NAME zembrik_signals COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/signals $<TARGET_FILE:zembrik>)
set_tests_properties(zembrik_signals PROPERTIES LABELS net TIMEOUT 120 SKIP_RETURN_CODE 77)

# The wizard on an unkind PC (tests/e2e/e2e-pc): the PC's own firewall, the real
# NetworkManager and systemd-networkd with a device whose reboots keep the link down
# 10 s, a default route through a home router, the address keeper killed. One entry per
# case, each in a lab of its own.
set(ZEMBRIK_E2E_PC_CASES
  fw-ufw fw-firewalld fw-related fw-output-reject
  upgrade-nm upgrade-networkd rescue-nm rescue-networkd
  home-rescue-login home-rescue-silent
  kill9-keeper-upload kill9-keeper-restart)
foreach(case ${ZEMBRIK_E2E_PC_CASES})
  add_test(NAME e2e_pc_${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e-pc ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_pc_${case} PROPERTIES LABELS "net;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
