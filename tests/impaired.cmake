# The impaired link of the lab (tests/lab/impair and its relay) and the upgrades through
# it. Each makes namespaces of its own; they skip (77) when not root.
add_test(NAME lab_impair_selfcheck COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lab/impair self-check ${CMAKE_BINARY_DIR})
set_tests_properties(lab_impair_selfcheck PROPERTIES LABELS net TIMEOUT 120 SKIP_RETURN_CODE 77)

foreach(case reorder oldack)
  add_test(NAME e2e_impaired_${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e-impaired ${case} ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_impaired_${case} PROPERTIES LABELS "net;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
