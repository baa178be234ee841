# A key held with the X server's own auto-repeat while every CPU is busy (about 1-2
# minutes: ten runs of six seconds): the page frame on a real X server (Xvfb). It sends
# no network traffic, so it needs no namespace; label "slow".
add_executable(zembrik-held-key ${CMAKE_CURRENT_SOURCE_DIR}/ui/held_key.cpp)
target_link_libraries(zembrik-held-key PRIVATE zembrik_app Qt6::Widgets)
add_test(NAME ui_held_key COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ui/held-key $<TARGET_FILE:zembrik-held-key> 10 6)
set_tests_properties(ui_held_key PROPERTIES LABELS "ui;slow" TIMEOUT 240 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The start: usage errors in one line (2), an --interface that does not exist (2), Ctrl-C
# (130), one wizard per user (3), where the lock lies. Runs the wizard, so only in a
# network namespace of its own (root; skips otherwise).
add_test(NAME ui_command_line COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ui/command-line $<TARGET_FILE:zembrik>)
set_tests_properties(ui_command_line PROPERTIES LABELS "net;ui" TIMEOUT 120 SKIP_RETURN_CODE 77)
