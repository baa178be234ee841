# Self-tests of the network lab (tests/lab): real namespaces, busybox httpd, in.tftpd and
# peer clients. Each makes labs of its own with unique names, so they run in parallel
# with everything else; they skip (77) when not root.
foreach(part working scenarios unkind home)
  add_test(NAME lab_selftest_${part} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lab/selftest ${part})
  set_tests_properties(lab_selftest_${part} PROPERTIES LABELS net TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
# The real network managers and the PC firewall shapes, one entry each.
foreach(kind networkd nm)
  add_test(NAME lab_selftest_manager_${kind} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lab/selftest manager ${kind})
  set_tests_properties(lab_selftest_manager_${kind} PROPERTIES LABELS net TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
foreach(shape ufw firewalld related output-reject none)
  add_test(NAME lab_selftest_firewall_${shape} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lab/selftest firewall ${shape})
  set_tests_properties(lab_selftest_firewall_${shape} PROPERTIES LABELS net TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()

# The route and address tests run the real helper from the build folder.
add_dependencies(test_net_route_address zembrik-netaddr)
