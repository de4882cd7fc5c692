# Installation and the Debian package: what `cpack -G DEB` in a build directory makes.
include(GNUInstallDirs)
install(TARGETS mjf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/mjf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/mjf.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mjf)
install(FILES completion/_mjf DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY config/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/config)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mjf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mjf maintainers <maintainers@mjf.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download a serialised web novel into one plain-text book")
set(CPACK_PACKAGE_DESCRIPTION "mjf reads a book's catalogue page, downloads every chapter concurrently with\n\
retries, decodes GBK or UTF-8 and joins the chapters into one text file.\n\
CSS selectors in mjf.yml adapt it to the layout of a site.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Library dependencies are read off the binary by dpkg-shlibdeps, never typed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
