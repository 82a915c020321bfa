# Installation rules and the Debian package (make deb: cpack -G DEB in a
# release build configured with CMAKE_INSTALL_PREFIX=/usr and
# ORVEL_INSTALL_BASE=/var/lib/orvel/).
include(GNUInstallDirs)
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS orveld DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS orvelcfg orvelftp DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES config/adlang.ini config/adlangen.ini ${_pkg}/set.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvel)
install(DIRECTORY ${_pkg}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_pkg}/orveld.service DESTINATION /lib/systemd/system)
install(FILES ${_pkg}/orvel-power.rules DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d
        RENAME 60-orvel-power.rules)
if(ORVEL_GUI)
  install(FILES ${_pkg}/orvelcfg.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_pkg}/orvelcfg.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Man pages and the Debian changelog, compressed as Debian wants them.
find_program(ORVEL_GZIP gzip)
set(_gz_outputs)
foreach(_page orveld.8 orvelcfg.1 orvelftp.1 changelog)
  if(_page STREQUAL changelog)
    set(_src ${_pkg}/changelog)
    set(_out ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  else()
    set(_src ${_pkg}/man/${_page})
    set(_out ${PROJECT_BINARY_DIR}/packaging/${_page}.gz)
  endif()
  add_custom_command(OUTPUT ${_out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
                     COMMAND ${ORVEL_GZIP} -9nc ${_src} > ${_out}
                     DEPENDS ${_src} VERBATIM)
  list(APPEND _gz_outputs ${_out})
endforeach()
add_custom_target(orvel_docs ALL DEPENDS ${_gz_outputs})
install(FILES ${PROJECT_BINARY_DIR}/packaging/orveld.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_BINARY_DIR}/packaging/orvelcfg.1.gz ${PROJECT_BINARY_DIR}/packaging/orvelftp.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Orvel developers <maintainers@orvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "home file server (FTP and HTTP share links) and its administrator tool")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "orveld serves the folders its owner shares over FTP (IPv4 and IPv6, plain
or explicit TLS) and HTTP(S) share links, behind an IP firewall. It runs as
the systemd service orveld.service under its own user orvel.
orvelcfg is its administrator tool (a Qt window and command-line faces for
the service); orvelftp is a small client speaking the server's login proofs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/orvel/orvel")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
