# The include check that keeps the toolkit, curl, netlink and POSIX in platform/.
add_test(NAME layers_check COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layers-check)
set_tests_properties(layers_check PROPERTIES LABELS unit TIMEOUT 60)
