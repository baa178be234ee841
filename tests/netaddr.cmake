# The privileged helper links no libnl: its load-time code reads NLSYSCONFDIR, NLDBG and
# NLCB from the caller's environment and parses files.
add_test(NAME netaddr_links_no_libnl
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -i libnl" sh $<TARGET_FILE:zembrik-netaddr>)
