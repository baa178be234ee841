# The real NetworkManager (tests/nm-sandbox) in the test's own network namespace: about
# 15 s, most of it NetworkManager's 6-s wait after the carrier goes.
if(TEST test_net_netmanager)
  set_tests_properties(test_net_netmanager PROPERTIES TIMEOUT 120)
endif()
