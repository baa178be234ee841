# The wizard reads routes, links and neighbours through libmnl; libnl, whose load-time
# code reads the caller's environment and files, is linked by nothing.
add_test(NAME zembrik_links_no_libnl
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -i libnl" sh $<TARGET_FILE:zembrik>)
set_tests_properties(zembrik_links_no_libnl PROPERTIES LABELS unit TIMEOUT 30)
