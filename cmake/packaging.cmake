# Installation in the standard layout (GNUInstallDirs) and the .deb packages:
#   cmake --install build/release            (CMAKE_INSTALL_PREFIX, /usr/local by default)
#   scripts/package.sh                       (a build for /usr and its .deb packages)
# Two components: "app" (the tazo package: the program and its assets) and "server" (the
# tazo-server package: the program, its content pack, a systemd unit and its settings).
# Both carry a man page made with help2man and a bash completion, made from --help.
include(GNUInstallDirs)

if(NOT TARGET tazo OR NOT TARGET tazo-play OR NOT TARGET tazo-tracker OR NOT TARGET tazo-server)
  return()
endif()

# `tazo` starts the commands that are programs of their own from beside itself.
install(TARGETS tazo tazo-play tazo-tracker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
# The packed assets of the build (tazo_packed_assets and the generated pictures and tracker
# data), which the installed program finds beside itself.
install(DIRECTORY ${PROJECT_BINARY_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tazo COMPONENT app)

install(TARGETS tazo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/assets/content/pack.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tazo-server
        COMPONENT server)
# The settings go to /etc for the /usr prefix of the packages (as GNUInstallDirs has it),
# else to PREFIX/etc, relative so that `cmake --install --prefix` moves them along; the unit
# names the paths it was configured for.
set(sysconf_destination ${CMAKE_INSTALL_SYSCONFDIR})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf_destination /etc)
endif()
set(generated ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tazo-server.service.in ${generated}/tazo-server.service @ONLY)
install(FILES ${generated}/tazo-server.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tazo-server.toml DESTINATION ${sysconf_destination}/tazo-server
        COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tazo-server.default DESTINATION ${sysconf_destination}/default
        RENAME tazo-server PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT server)

# Man pages and completions, made from the built programs.
find_program(TAZO_HELP2MAN help2man)
set(completions_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(outputs)
foreach(spec "tazo|app|the medallion collection companion app, headless"
             "tazo-server|server|the game server of the tazo app")
  string(REPLACE "|" ";" spec "${spec}")
  list(GET spec 0 program)
  list(GET spec 1 component)
  list(GET spec 2 description)
  add_custom_command(
    OUTPUT ${generated}/${program}.bash
    COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/make-completion.sh $<TARGET_FILE:${program}> ${program}
            ${generated}/${program}.bash
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/make-completion.sh
    COMMENT "Bash completion of ${program}")
  list(APPEND outputs ${generated}/${program}.bash)
  install(FILES ${generated}/${program}.bash DESTINATION ${completions_dir} RENAME ${program} COMPONENT ${component})
  if(TAZO_HELP2MAN)
    add_custom_command(
      OUTPUT ${generated}/${program}.1.gz
      COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/make-manpage.sh $<TARGET_FILE:${program}> ${program}
              "${description}" ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m ${generated}/${program}.1.gz
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/make-manpage.sh ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m
      COMMENT "Man page of ${program}")
    list(APPEND outputs ${generated}/${program}.1.gz)
    install(FILES ${generated}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endforeach()
if(NOT TAZO_HELP2MAN)
  message(STATUS "help2man not found: no man pages (scripts/bootstrap.sh installs it)")
endif()
add_custom_target(tazo_docs ALL DEPENDS ${outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tazo)
set(CPACK_PACKAGE_VENDOR "tazo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tazo maintainers <maintainers@tazo.invalid>")
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for the packages (scripts/package.sh does).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_APP_PACKAGE_NAME tazo)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION games)
set(CPACK_COMPONENT_APP_DESCRIPTION
    "Medallion collection companion app, headless\nThe augmented-reality companion app of a line of printed collectible\nmedallions, run headless: it plays session scripts against a game server\n(embedded or tazo-server), with its content pack, pictures and tracker data.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tazo-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Game server of the tazo app\nOne HTTP endpoint for the app's form posts: log-ins with games-services ID\ntokens or login keys, collections and unlocks. Keeps its data in SQLite or in\nPostgreSQL, where several instances can share one database. Ships a systemd unit.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${generated}/conffiles ${generated}/postinst ${generated}/prerm ${generated}/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(MAKE_DIRECTORY ${generated})
configure_file(${PROJECT_SOURCE_DIR}/packaging/server-conffiles ${generated}/conffiles COPYONLY)
foreach(script postinst prerm postrm)
  file(COPY ${PROJECT_SOURCE_DIR}/packaging/server-${script} DESTINATION ${generated}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME ${generated}/server-${script} ${generated}/${script})
endforeach()
include(CPack)
