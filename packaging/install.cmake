# Installation and the Debian package: the tools a user runs (dbcrunch, ntxcheck, ntxcreate) in
# bin/, their manual pages in share/man/man1/ (compressed, as Debian keeps them), and the
# copyright file and the change log in share/doc/.
include(GNUInstallDirs)

# Who answers for the package: its control file, copyright file and change log name this. The
# default is a placeholder until the project has a contact address of its own.
set(DBCRUNCH_MAINTAINER "dbcrunch maintainers <maintainers@users.noreply.c-seed-98e66b0a.example>"
  CACHE STRING "The package's maintainer, as: name <address>")

set(DBCRUNCH_TOOLS dbcrunch ntxcheck ntxcreate)
install(TARGETS ${DBCRUNCH_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(GZIP_PROGRAM gzip)
set(man_outputs)
# Installs a file of the build into destination, compressed as Debian keeps it when gzip is
# there (what it makes joins man_outputs).
function(install_compressed file destination)
  if(GZIP_PROGRAM)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${GZIP_PROGRAM} -9nkf ${file}
      DEPENDS ${file}
      COMMENT "Compressing ${name}")
    set(man_outputs ${man_outputs} ${file}.gz PARENT_SCOPE)
    install(FILES ${file}.gz DESTINATION ${destination})
  else()
    install(FILES ${file} DESTINATION ${destination})
  endif()
endfunction()
# The pages carry the version in their footer as written; the install test holds them to the
# programs' --version.
foreach(page ${DBCRUNCH_TOOLS})
  set(page_file ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1 ${page_file} COPYONLY)
  install_compressed(${page_file} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The package's change log, under the name Debian gives it in a package that is its own upstream
# (a native package: its version has no Debian revision).
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)
install_compressed(${CMAKE_BINARY_DIR}/changelog ${CMAKE_INSTALL_DOCDIR})
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dbcrunch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DBCRUNCH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack DBF tables and rebuild their NTX indexes in place")
set(CPACK_PACKAGE_DESCRIPTION "dbcrunch drops the records marked deleted from a DBF table, rebuilds an NTX
index of the table from the records that remain, and closes the table with
today's date and the new record count, exactly as the DOS programs that
wrote those files did. It honours the byte-range locks of programs that
share the files. The files are changed in place: back them up first.

ntxcheck checks an NTX index against its table and changes nothing;
ntxcreate makes a new, empty NTX index for a key expression, which
dbcrunch then fills from the table.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the libraries the binaries link, as dpkg-shlibdeps finds them
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
