# The three scripts against the lab's simulated device, one lab per scenario. Only the
# labScripts cases run there. ZEMBRIK_OUTER_NETNS tells the test the namespace it must
# not be in; the lab exits 77 when it cannot make namespaces (not root). They are part
# of the ThreadSanitizer run (label tsan, tests/tsan).
set(ZEMBRIK_LAB ${CMAKE_SOURCE_DIR}/tests/lab/lab)
set(ZEMBRIK_CGI_TESTS test_worker test_net_cgi)
if(EXISTS ${ZEMBRIK_LAB})
  foreach(scenario working http-error empty slow silent)
    add_test(NAME lab_cgi_${scenario}
      COMMAND /bin/sh -c "ZEMBRIK_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) exec \"$0\" \"$@\""
        ${ZEMBRIK_LAB} run --scenario ${scenario} --timeout 150 -- $<TARGET_FILE:test_net_cgi> labScripts)
    set_tests_properties(lab_cgi_${scenario} PROPERTIES
      LABELS "net;lab;tsan"
      SKIP_RETURN_CODE 77
      TIMEOUT 200
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    list(APPEND ZEMBRIK_CGI_TESTS lab_cgi_${scenario})
  endforeach()
endif()

# ThreadSanitizer runs, also outside the tsan test preset. The Qt libraries are not
# built with TSan, so races inside them (QtTest's watchdog thread) are reported although
# no code of ours is involved; tests/tsan-qt.supp suppresses them, and every race with a
# frame of ours is still reported.
if(ZEMBRIK_TSAN)
  foreach(t ${ZEMBRIK_CGI_TESTS})
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan-qt.supp:halt_on_error=1")
    endif()
  endforeach()
endif()
