# ThreadSanitizer runs of the worker and CGI tests. The Qt libraries are not built with
# TSan, so races inside them (QtTest's watchdog thread) are reported although no code
# of ours is involved; they are suppressed, and every race with a frame of ours is not.
if(ZEMBRIK_TSAN)
  set(ZEMBRIK_TSAN_SUPP ${CMAKE_BINARY_DIR}/tsan-qt.supp)
  file(WRITE ${ZEMBRIK_TSAN_SUPP}
    "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libQt6Test.so\n")
  foreach(t test_worker test_net_cgi)
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${ZEMBRIK_TSAN_SUPP}:halt_on_error=1")
    endif()
  endforeach()
endif()
