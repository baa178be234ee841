# Desktop integration and the Debian package.
#
# package_validate: installs the build into a staging folder and checks the desktop
# entry, the AppStream metadata, the icons, the manual page and the maintainer scripts.
# package_install: builds the Debian package, installs it on this machine, runs the
# installed wizard as a member of the group "zembrik" (in the lab), removes and purges
# it. It changes the real system, so it runs alone; it needs root and skips otherwise.
# Not in sanitizer builds: the package is made from a normal build.
#
# A skip says why: the test writes its reason to ZEMBRIK_SKIP_REASON_FILE, and ctest prints
# the reasons below its summary (CTestCustom.cmake: emptied before a run, read after it).
set(ZEMBRIK_SKIP_REASONS ${CMAKE_BINARY_DIR}/Testing/SkipReasons)
# ctest splits these commands at spaces and passes quotes on as they are: no quotes.
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
  "set(CTEST_CUSTOM_PRE_TEST \"${CMAKE_COMMAND} -E rm -rf ${ZEMBRIK_SKIP_REASONS}\")\n"
  "set(CTEST_CUSTOM_POST_TEST \"${CMAKE_COMMAND} -DDIR=${ZEMBRIK_SKIP_REASONS} -P ${CMAKE_CURRENT_SOURCE_DIR}/package/skip-reasons.cmake\")\n")

add_test(NAME package_validate
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/validate ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package_validate PROPERTIES
  LABELS package TIMEOUT 120 SKIP_RETURN_CODE 77
  ENVIRONMENT ZEMBRIK_SKIP_REASON_FILE=${ZEMBRIK_SKIP_REASONS}/package_validate)

add_test(NAME package_install
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/install-test ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package_install PROPERTIES
  LABELS "net;package;nosan" RUN_SERIAL ON TIMEOUT 2400 SKIP_RETURN_CODE 77
  ENVIRONMENT ZEMBRIK_SKIP_REASON_FILE=${ZEMBRIK_SKIP_REASONS}/package_install)
