# The Debian packages, made from the build by CPack's DEB generator:
# `cmake --build build --target package` writes build/tolvane_VERSION_ARCH.deb
# (the service, its page, settings, unit and examples) and
# build/tolvane-demo-hub_VERSION_ARCH.deb (the demo hub alone). CPack rather
# than a debian/ folder with dpkg-buildpackage: the package comes from the
# same configured build in one command, with no second build system to keep
# in step; what debhelper would add (the changelog, the man pages compressed,
# the binaries stripped, the dependencies read off the binaries, the unit's
# enabling) is done here and in the maintainer scripts beside this file.

set(debian ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(doc share/doc/tolvane)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS tolvane RUNTIME DESTINATION bin COMPONENT service)
install(TARGETS tolvane-demo-hub RUNTIME DESTINATION bin COMPONENT demohub)

# The page, with its compressed copies made in the staged copy, so the
# source tree stays as it is.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION share/tolvane/web COMPONENT service
        FILE_PERMISSIONS ${readable} PATTERN "*.gz" EXCLUDE)
install(CODE "execute_process(COMMAND bash \"${PROJECT_SOURCE_DIR}/tools/page-gzip.sh\"
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/tolvane/web\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT service)

install(FILES ${debian}/tolvane.ini DESTINATION /etc/tolvane PERMISSIONS ${readable}
        COMPONENT service)
install(FILES ${debian}/tolvane.service DESTINATION /lib/systemd/system PERMISSIONS ${readable}
        COMPONENT service)

# The examples: the nginx recipe, the units for several instances, the
# status port's scrape, and the hub's companion script where there is one.
install(FILES ${PROJECT_SOURCE_DIR}/deploy/README.md DESTINATION ${doc}/examples
        PERMISSIONS ${readable} COMPONENT service)
foreach(example nginx systemd prometheus ptokax)
  if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/${example})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/deploy/${example} DESTINATION ${doc}/examples
            FILE_PERMISSIONS ${readable} COMPONENT service)
  endif()
endforeach()

# Each package's copyright, changelog and man page, compressed as Debian
# wants them: gzip -9 -n, with no time stamp inside.
foreach(component service demohub)
  if(component STREQUAL "service")
    set(name tolvane)
  else()
    set(name tolvane-demo-hub)
  endif()
  set(staged ${PROJECT_BINARY_DIR}/debian/${name})
  configure_file(${debian}/changelog.in ${staged}/changelog @ONLY)
  configure_file(${debian}/${name}.1 ${staged}/${name}.1 @ONLY)
  install(FILES ${debian}/copyright DESTINATION share/doc/${name} PERMISSIONS ${readable}
          COMPONENT ${component})
  install(CODE "
    foreach(page changelog ${name}.1)
      execute_process(COMMAND gzip -9 -n -f -k \"${staged}/\${page}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()" COMPONENT ${component})
  install(FILES ${staged}/changelog.gz DESTINATION share/doc/${name} PERMISSIONS ${readable}
          COMPONENT ${component})
  install(FILES ${staged}/${name}.1.gz DESTINATION share/man/man1 PERMISSIONS ${readable}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service demohub)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Tolvane developers <maintainers@users.noreply.c-seed-e81c2e55.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "nginx, tolvane-demo-hub")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${debian}/conffiles ${debian}/postinst ${debian}/prerm ${debian}/postrm)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "web chat gateway for an NMDC hub
Tolvane lets web pages take part in the chat of an NMDC (Direct Connect)
hub over a small HTTP API: for each web user it holds a hub connection,
relays main chat and private messages both ways and queues the hub's
events for the user's next request. This package holds the service, its
chat page, its settings in /etc/tolvane and a systemd unit.")

set(CPACK_DEBIAN_DEMOHUB_PACKAGE_NAME tolvane-demo-hub)
set(CPACK_DEBIAN_DEMOHUB_PACKAGE_SECTION net)
set(CPACK_DEBIAN_DEMOHUB_DESCRIPTION "small NMDC hub for trying Tolvane
A small NMDC (Direct Connect) hub with a bot, for trying the Tolvane web
chat gateway and testing its page on one machine; not a hub to run for
people.")

include(CPack)
