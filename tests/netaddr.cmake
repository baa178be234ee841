# The privileged helper links no libnl: its load-time code reads NLSYSCONFDIR, NLDBG and
# NLCB from the caller's environment and parses files.
add_test(NAME netaddr_links_no_libnl
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -i libnl" sh $<TARGET_FILE:zembrik-netaddr>)
set_tests_properties(netaddr_links_no_libnl PROPERTIES LABELS unit TIMEOUT 30)

# The libraries it does link read neither the environment nor files.
add_test(NAME netaddr_reads_no_environment
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/support/netaddr-imports.sh $<TARGET_FILE:zembrik-netaddr>)
set_tests_properties(netaddr_reads_no_environment PROPERTIES LABELS unit TIMEOUT 30)

# The helper's test build: short lifetimes and a pause between look and act through
# descriptor 3 (tests/support/NetaddrTestHooks.cpp). Never installed.
add_executable(zembrik-netaddr-hooks ${ZEMBRIK_NETADDR_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/support/NetaddrTestHooks.cpp)
target_include_directories(zembrik-netaddr-hooks PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zembrik-netaddr-hooks PRIVATE ${ZEMBRIK_NETADDR_LIBS})
set_target_properties(zembrik-netaddr-hooks PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
  AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

# An LD_PRELOAD shim that makes this kernel behave like one before 5.18 for the process
# it is loaded into: IFA_PROTO is taken out of every RTM_NEWADDR it sends.
add_library(strip-ifa-proto MODULE ${CMAKE_CURRENT_SOURCE_DIR}/support/strip-ifa-proto.c)
target_link_libraries(strip-ifa-proto PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(strip-ifa-proto PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_net_netaddr zembrik-netaddr zembrik-netaddr-hooks strip-ifa-proto)
target_compile_definitions(test_net_netaddr PRIVATE
  ZEMBRIK_NETADDR_HOOKS="$<TARGET_FILE:zembrik-netaddr-hooks>"
  ZEMBRIK_STRIP_IFA_PROTO="$<TARGET_FILE:strip-ifa-proto>")

# The keeper beside a real NetworkManager across a device reboot (skipped without one).
add_test(NAME netaddr_networkmanager
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/netaddr-networkmanager.sh $<TARGET_FILE:zembrik-netaddr>)
set_tests_properties(netaddr_networkmanager PROPERTIES LABELS net TIMEOUT 90 SKIP_RETURN_CODE 77)
