# Install rules and the Debian package (cpack -G DEB). Programs go to bin; the loadable modules
# and the two shared stand-in libraries they and the programs share (class registry, system
# registry) to lib/kelvo; the schema files and the attempt-road script to share/kelvo; the
# README to the documentation folder. Installed files find each other through $ORIGIN.
install(TARGETS kelvo kelvo-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KelvoServer KelvoMenus LIBRARY DESTINATION ${KELVO_MODULE_INSTALL_DIR})
install(TARGETS kelvo_com kelvo_registry kelvo_host kelvo_process LIBRARY DESTINATION ${KELVO_MODULE_INSTALL_DIR})
set_target_properties(kelvo kelvo-host PROPERTIES INSTALL_RPATH "$ORIGIN/${KELVO_MODULE_DIR_FROM_BINDIR}")
set_target_properties(KelvoServer KelvoMenus kelvo_com kelvo_registry kelvo_host kelvo_process PROPERTIES INSTALL_RPATH "$ORIGIN")
install(FILES server/schema/sqlite.sql server/schema/postgres.sql DESTINATION ${KELVO_DATA_INSTALL_DIR}/schema)
install(PROGRAMS scripts/attempt-road.sh DESTINATION ${KELVO_DATA_INSTALL_DIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The systemd unit of `kelvo serve`, with the installed program's path written in.
configure_file(packaging/kelvo-serve.service.in ${CMAKE_BINARY_DIR}/kelvo-serve.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelvo-serve.service DESTINATION lib/systemd/system)
# The quiz site: its program, pages, sample web and its two run-time npm packages (present once
# `npm ci --omit=dev` has run in site/; neither has dependencies of its own), with its own
# systemd unit beside kelvo-serve's.
set(KELVO_SITE_DIR ${CMAKE_INSTALL_FULL_DATADIR}/kelvo/site)
install(FILES site/server.js site/load.js site/package.json site/package-lock.json site/README.md
        DESTINATION ${KELVO_DATA_INSTALL_DIR}/site)
install(PROGRAMS site/demo.sh DESTINATION ${KELVO_DATA_INSTALL_DIR}/site)
install(DIRECTORY site/lib site/public site/sample-web DESTINATION ${KELVO_DATA_INSTALL_DIR}/site)
install(DIRECTORY site/node_modules/cookie site/node_modules/csv-parse DESTINATION ${KELVO_DATA_INSTALL_DIR}/site/node_modules
        OPTIONAL)
configure_file(packaging/kelvo-site.service.in ${CMAKE_BINARY_DIR}/kelvo-site.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelvo-site.service DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvo maintainers <kelvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quiz data service and authoring menu add-in")
set(CPACK_PACKAGE_DESCRIPTION
    "The data service of an online quiz system (tests, questions, delivery, login, grading, review, users, reports) over SQLite or PostgreSQL, with the kelvo command and the authoring menu add-in.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps works out the library packages (libsqlite3-0, libpq5, libsodium23, libstdc++6)
# from what the programs and modules actually link; our own shared libraries are in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# The quiz site runs on Debian's Node.js; the data service works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nodejs (>= 18)")
set(CPACK_GENERATOR DEB)
include(CPack)
