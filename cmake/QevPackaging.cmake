# Installing and packaging Qev.
#
# The programs go to bin/, qevOrbital's content to share/qev/ (see
# services/orbital/CMakeLists.txt). This file adds:
#  - the build tree's mirror of share/qev, so that qevOrbital run from the
#    build tree finds its content the same way an installed one does;
#  - the systemd units, the /etc/default files and the engine service's
#    start script, written at install time for the prefix installed to;
#  - two Debian packages with CPack: qev-engine (qevEngine, qevUI) and
#    qev-orbital (qevOrbital and its content). `cpack -G DEB` in the build
#    tree writes them to <build>/packages.

set(QEV_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# <build>/share/qev: links to the sources' content and the built web UI
# package, the layout the install makes.
set(qev_build_share ${CMAKE_BINARY_DIR}/share/qev)
add_custom_target(qev_build_share ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qev_build_share}
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_SOURCE_DIR}/services/web ${qev_build_share}/web
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_SOURCE_DIR}/services/orbital/arenas.conf
          ${qev_build_share}/arenas.conf
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_BINARY_DIR}/webui/webui.zip ${qev_build_share}/webui.zip
  COMMENT "Mirroring the installed content in share/qev"
  VERBATIM)
add_dependencies(qev_build_share webui_package)
add_dependencies(qevOrbital qev_build_share)

# Files that name other installed files are written when installing, since
# only then is the prefix known (cpack installs to /usr, a test to a
# temporary folder). Under /usr the configuration goes to /etc, as with
# GNUInstallDirs; under any other prefix to <prefix>/etc.
function(qev_install_service component service)
  install(CODE "
    set(etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(etc /etc)
    endif()
    set(QEV_ETC \"\${etc}\")
    set(QEV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(QEV_LIBEXECDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}\")
    # One folder per destination: cpack and a test may install at once.
    string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(out \"${CMAKE_BINARY_DIR}/packaging/${component}/\${destination}\")
    configure_file(\"${QEV_PACKAGING_DIR}/${service}.service.in\" \"\${out}/${service}.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
         FILES \"\${out}/${service}.service\")
    file(INSTALL DESTINATION \"\${etc}/default\" TYPE FILE RENAME ${service}
         FILES \"${QEV_PACKAGING_DIR}/${service}.default\")
    if(EXISTS \"${QEV_PACKAGING_DIR}/${service}-run.in\")
      configure_file(\"${QEV_PACKAGING_DIR}/${service}-run.in\" \"\${out}/${service}-run\" @ONLY)
      file(INSTALL DESTINATION \"\${QEV_LIBEXECDIR}/qev\" TYPE PROGRAM FILES \"\${out}/${service}-run\")
    endif()
    file(REMOVE_RECURSE \"\${out}\")
  " COMPONENT ${component})
endfunction()
qev_install_service(engine qev-engine)
qev_install_service(orbital qev-orbital)

# The Debian packages. Library dependencies come from dpkg-shlibdeps; the
# maintainer scripts add the services' users (adduser) and the engine's
# capabilities (setcap).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qev)
set(CPACK_PACKAGE_VENDOR "Selvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Qev developers <qev@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL engine orbital)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME qev-engine)
set(CPACK_DEBIAN_ENGINE_PACKAGE_DEPENDS "adduser, libcap2-bin")
set(CPACK_COMPONENT_ENGINE_DESCRIPTION
"Qev engine and desktop client
qevEngine links the local network of a games console with other players'
over the Internet; qevUI is its desktop window. Includes qev-engine.service
for a headless engine on a home server.")
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_EXTRA
  ${QEV_PACKAGING_DIR}/deb/engine/postinst ${QEV_PACKAGING_DIR}/deb/engine/prerm
  ${QEV_PACKAGING_DIR}/deb/engine/conffiles)

set(CPACK_DEBIAN_ORBITAL_PACKAGE_NAME qev-orbital)
set(CPACK_DEBIAN_ORBITAL_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_ORBITAL_DESCRIPTION
"Qev orbital server
qevOrbital is a self-hosted lobby server for Qev engines: accounts,
arenas, chat and relay, with the configuration web service engines fetch
their language, configuration and web UI from. Runs as qev-orbital.service.")
set(CPACK_DEBIAN_ORBITAL_PACKAGE_CONTROL_EXTRA
  ${QEV_PACKAGING_DIR}/deb/orbital/postinst ${QEV_PACKAGING_DIR}/deb/orbital/prerm
  ${QEV_PACKAGING_DIR}/deb/orbital/conffiles)

include(CPack)
