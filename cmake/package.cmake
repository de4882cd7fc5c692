# Installation and the Debian package: what `cpack -G DEB` in a build directory makes.
include(GNUInstallDirs)

# The hardening flags dpkg-buildflags gives a Debian package (with bindnow), for the plain build that the
# package is made from. Included last, so every target is there to receive them. Sanitizer builds go
# without: fortified string functions would bypass the sanitizers' own checks.
if(MJF_SANITIZE STREQUAL "")
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE -fstack-protector-strong)
      # The fortified functions need the optimiser; glibc warns without it.
      target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
    endif()
  endforeach()
endif()

# The man page and the changelog go into the package gzipped, without name or time stamp, so that two
# builds of the same sources give the same bytes. A native package's Debian changelog is changelog.gz.
# The top entry takes its version from project(); a new version gets an entry of its own above it, and
# the entry below then writes its version out.
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(compressed)
foreach(file mjf.1 mjf-layout.1 packaging/changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/${file}
    DEPENDS ${CMAKE_BINARY_DIR}/${file} VERBATIM)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

install(TARGETS mjf mjf-layout RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The script helper, where mjf looks for it (MJF_HELPER_INSTALLED): a program of the package's own, not
# one for people to run.
install(TARGETS mjf-script RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/mjf)
# A stripped install (CPack's, or cmake --install --strip) strips as dh_strip does: the plain strip keeps
# the compiler's .comment and the .note sections.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:mjf>\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:mjf-layout>\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/mjf/$<TARGET_FILE_NAME:mjf-script>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
install(FILES ${CMAKE_BINARY_DIR}/mjf.1.gz ${CMAKE_BINARY_DIR}/mjf-layout.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/mjf.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mjf)
install(FILES completion/mjf-layout.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME mjf-layout)
install(FILES completion/_mjf completion/_mjf-layout DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES README.md packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY config/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/config)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mjf)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mjf maintainers <maintainers@mjf.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download a serialised web novel into one plain-text book")
set(CPACK_PACKAGE_DESCRIPTION "mjf reads a book's catalogue page, downloads every chapter concurrently with\n\
retries, decodes GBK or UTF-8 and joins the chapters into one text file.\n\
CSS selectors in mjf.yml adapt it to the layout of a site; mjf-layout finds\n\
them on the site's own pages, proves them and writes mjf.yml.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# Library dependencies are read off the binary by dpkg-shlibdeps, never typed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
