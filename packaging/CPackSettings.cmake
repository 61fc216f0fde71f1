# `make deb`: a Debian package of the installed tree, under /usr with the
# configuration in /etc, from the build that is already there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vant)
include(${CMAKE_CURRENT_LIST_DIR}/PackageIdentity.cmake)
set(CPACK_PACKAGE_VERSION ${VANT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${VANT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telnet gateway to a ZELB host on an IPX network")
set(CPACK_PACKAGE_DESCRIPTION
    "VANT lets telnet callers reach a ZELB bulletin-board host on an IPX network,
found through SAP, over CIRX circuits. IPX is carried over UDP, so it runs
on an ordinary Linux machine. Includes the zelbhost host emulator, a systemd
unit and sample configurations.")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(VANT_DPKG_SHLIBDEPS dpkg-shlibdeps)
# procps for /bin/kill, which the unit's ExecReload runs: a minimal Debian
# system has none, and systemctl reload then fails.
if(VANT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, procps")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libexpat1, libncursesw6, libtinfo6, libstdc++6, libssh-4, adduser, procps")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/conffiles;${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
