# Desktop integration, the manual page and the Debian package.
#
#   cmake -S . -B build -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build
#   cpack --config build/CPackConfig.cmake          # zembrik_<version>_<arch>.deb
#
# The wizard finds its helper at the libexec path compiled into it, so the package can
# only be made from a build configured for the prefix it installs into (/usr).

set(ZEMBRIK_APP_ID "io.github.ostrand.zembrik")
# Members of this system group may run the address helper, and so the whole wizard,
# without sudo. The package creates it on install when it is not there, marks that it
# did, and removes it on purge only then.
set(ZEMBRIK_GROUP "zembrik")
set(ZEMBRIK_GROUP_MARK "/var/lib/zembrik/group-created")
set(ZEMBRIK_HOMEPAGE "https://github.com/ostrand/zembrik" CACHE STRING
  "Project home; the AppStream screenshots name files under its docs/gallery/")
set(ZEMBRIK_SCREENSHOT_BASE "https://raw.githubusercontent.com/ostrand/zembrik/main/docs/gallery" CACHE STRING
  "Address of the folder that holds docs/gallery/ of this source tree")
set(ZEMBRIK_MAINTAINER "Zembrik maintainers <zembrik@users.noreply.github.com>" CACHE STRING
  "Maintainer field of the Debian package")
set(ZEMBRIK_RELEASE_DATE "2026-12-18")
execute_process(COMMAND date -u -R -d "${ZEMBRIK_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE ZEMBRIK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZEMBRIK_HELPER_PATH "${ZEMBRIK_LIBEXECDIR}/zembrik-netaddr")

set(_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(_pkg_bin ${CMAKE_BINARY_DIR}/packaging)

# Desktop entry and AppStream metadata.
configure_file(${_pkg_src}/${ZEMBRIK_APP_ID}.metainfo.xml.in
  ${_pkg_bin}/${ZEMBRIK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_pkg_src}/${ZEMBRIK_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_bin}/${ZEMBRIK_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons in the hicolor theme.
foreach(size 16 32 48 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/res/icons/zembrik-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME zembrik.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/res/icons/zembrik.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual page and the changelog, compressed as Debian keeps them.
configure_file(${_pkg_src}/zembrik.1.in ${_pkg_bin}/man/zembrik.1 @ONLY)
find_program(ZEMBRIK_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_pkg_bin}/man/zembrik.1.gz
  COMMAND ${ZEMBRIK_GZIP} -9nkf zembrik.1
  WORKING_DIRECTORY ${_pkg_bin}/man
  DEPENDS ${_pkg_bin}/man/zembrik.1
  VERBATIM)
install(FILES ${_pkg_bin}/man/zembrik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${_pkg_src}/changelog.in ${_pkg_bin}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${_pkg_bin}/doc/changelog.gz
  COMMAND ${ZEMBRIK_GZIP} -9nkf changelog
  WORKING_DIRECTORY ${_pkg_bin}/doc
  DEPENDS ${_pkg_bin}/doc/changelog
  VERBATIM)
add_custom_target(zembrik-docs ALL DEPENDS ${_pkg_bin}/man/zembrik.1.gz ${_pkg_bin}/doc/changelog.gz)
install(FILES ${_pkg_src}/copyright ${_pkg_bin}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(ZEMBRIK_PACKAGE_PREFIX "/usr")
set(ZEMBRIK_PACKAGED_LIBEXECDIR "${ZEMBRIK_PACKAGE_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/zembrik")
if(NOT ZEMBRIK_LIBEXECDIR STREQUAL ZEMBRIK_PACKAGED_LIBEXECDIR)
  message(STATUS "Debian package: needs -DCMAKE_INSTALL_PREFIX=${ZEMBRIK_PACKAGE_PREFIX} "
    "(this build looks for its helper in ${ZEMBRIK_LIBEXECDIR})")
endif()

foreach(script postinst postrm)
  configure_file(${_pkg_src}/debian/${script}.in ${_pkg_bin}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(${_pkg_src}/CPackProjectConfig.cmake.in ${_pkg_bin}/CPackProjectConfig.cmake @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
set(CPACK_PACKAGE_NAME zembrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zembrik developers")
set(CPACK_PACKAGE_CONTACT "${ZEMBRIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvane Rescue Utility: upgrade or rescue a Norvane appliance")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZEMBRIK_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${_pkg_bin}/CPackProjectConfig.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEMBRIK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZEMBRIK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"A wizard for the owner of a Norvane network appliance, run on a PC on the
appliance's LAN. It finds the device as the PC's default gateway, asks its
web server for the software version, puts it into upgrade mode and sends
the update file by TFTP to the device's factory address 192.168.253.1,
from the temporary address 192.168.253.10/24 on the PC's interface.
A device that no longer answers is rescued: the wizard walks the user
through the reset steps and sends the file in the same way.

Members of the system group ${ZEMBRIK_GROUP} may run it without sudo: the
package gives its small address helper the capability cap_net_admin.")
# Libraries from the binaries; setcap and the group tools for postinst; the pages' font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, passwd, fonts-liberation2")
# Qt's Wayland plugin: a native window in a Wayland session, also one without XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_bin}/debian/postinst ${_pkg_bin}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
