# What is installed besides the program (the manual page, the bash completion,
# the documentation) and the Debian package of it all (make package).

include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)

# FILE gzipped as Debian wants it, without a name or a time inside (so that
# each build gives the same bytes), and installed as NAME.gz into DESTINATION.
find_program(TW_GZIP gzip REQUIRED)
function(tw_install_gzipped file name destination)
  set(out ${CMAKE_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${file} ${out}
    COMMAND ${TW_GZIP} -9nf ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
  add_custom_target(tw_gzip_${name} ALL DEPENDS ${out}.gz)
  install(FILES ${out}.gz DESTINATION ${destination})
endfunction()
tw_install_gzipped(doc/Tauschwerk.1 Tauschwerk.1 ${CMAKE_INSTALL_MANDIR}/man1)
tw_install_gzipped(packaging/debian/changelog changelog ${CMAKE_INSTALL_DOCDIR})

# Where bash-completion loads it from when "Tauschwerk" is first completed.
install(FILES packaging/bash-completion/Tauschwerk
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its name is lower case, its documentation folder too
# (the Makefile's package build sets CMAKE_INSTALL_DOCDIR); no list file goes
# beside the program, so that a run without -L changes nothing by default.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tauschwerk)
set(CPACK_PACKAGE_VERSION ${TW_VERSION})
set(CPACK_PACKAGE_VENDOR "Die Tauschwerk-Entwickler")
set(CPACK_PACKAGE_CONTACT "Die Tauschwerk-Entwickler <tauschwerk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "replaces strings in text files by a list of pairs")
set(CPACK_PACKAGE_DESCRIPTION
    "Tauschwerk applies an ordered list of search and replacement texts from a list
file to one file or to every file that matches a mask, optionally in a whole
folder tree, and writes each changed file back in its own encoding (UTF-8,
UTF-16 or Windows-1252) and with its kind of line ends. A file is never left
half written. Its user interface is German.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tauschwerk.example.org)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
