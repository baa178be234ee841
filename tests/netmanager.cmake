# The real NetworkManager (tests/nm-sandbox) in the test's own network namespace: about
# 15 s, most of it NetworkManager's 6-s wait after the carrier goes. The TSan run takes
# it too: the address worker takes its snapshot on a thread of its own.
if(TEST test_net_netmanager)
  set_tests_properties(test_net_netmanager PROPERTIES TIMEOUT 120)
  set_property(TEST test_net_netmanager APPEND PROPERTY LABELS tsan)
endif()
