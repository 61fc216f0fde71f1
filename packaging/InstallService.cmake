# Run by `cmake --install` with CMAKE_INSTALL_PREFIX as the install takes
# it. Under /usr (the package) the configuration belongs in /etc, under any
# other prefix in PREFIX/etc.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
    set(VANT_SYSCONFDIR "/etc")
else()
    set(VANT_SYSCONFDIR "${prefix}/etc")
endif()
set(VANT_BINDIR "${prefix}/bin")
# One folder per install, so that installs (and packaging) side by side
# never share a half-written file.
string(MD5 key "$ENV{DESTDIR}|${prefix}")
set(generated "${VANT_PACKAGING_BUILD_DIR}/generated/${key}")

configure_file("${VANT_PACKAGING_DIR}/vant.service.in" "${generated}/vant.service" @ONLY)
file(READ "${VANT_PACKAGING_DIR}/tmpfiles.conf" tmpfiles)
string(REPLACE "/etc/vant/" "${VANT_SYSCONFDIR}/vant/" tmpfiles "${tmpfiles}")
file(WRITE "${generated}/tmpfiles/vant.conf" "${tmpfiles}")

file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${generated}/vant.service")
file(INSTALL DESTINATION "${prefix}/lib/tmpfiles.d" TYPE FILE
     FILES "${generated}/tmpfiles/vant.conf")
file(INSTALL DESTINATION "${VANT_SYSCONFDIR}/vant" TYPE FILE
     FILES "${VANT_PACKAGING_DIR}/vant.conf.xml")
file(INSTALL DESTINATION "${VANT_SYSCONFDIR}/logrotate.d" TYPE FILE
     RENAME vant FILES "${VANT_PACKAGING_DIR}/logrotate")
