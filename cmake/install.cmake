# What `cmake --install` puts where, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build directory, or the `package` target):
#
#   bin/               vantor, vantor-modem, vantor-fw, vantor-many
#   share/vantor/      VANTOR.EXE, and the firmware both programs carry as
#                      Intel HEX (loader.hex, code.hex)
#   share/man/man1/    a manual page for each program, gzip-compressed
#   share/doc/vantor/  the copyright notice and the changelog
include(GNUInstallDirs)

install(TARGETS vantor vantor-modem vantor-fw vantor-many RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VANTOR_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vantor)
if(VANTOR_BUILD_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/VANTOR.EXE DESTINATION ${VANTOR_DATA_DIR})
endif()

# The carried firmware: the user's HEX files, or the reference firmware that
# the build writes beside the generated source (tools/payload_generation.cmake).
if(VANTOR_LOADER_HEX)
  set(carried_loader_hex ${VANTOR_LOADER_HEX})
  set(carried_code_hex ${VANTOR_CODE_HEX})
else()
  get_filename_component(payload_dir ${VANTOR_PAYLOAD_CPP} DIRECTORY)
  set(carried_loader_hex ${payload_dir}/reference_loader.hex)
  set(carried_code_hex ${payload_dir}/reference_code.hex)
endif()
install(FILES ${carried_loader_hex} DESTINATION ${VANTOR_DATA_DIR} RENAME loader.hex)
install(FILES ${carried_code_hex} DESTINATION ${VANTOR_DATA_DIR} RENAME code.hex)

# The manual pages, gzip-compressed as Debian keeps them, with the data
# folder they name (written for /usr/share/vantor) made the one of the
# prefix actually installed to: done at install time, since
# `cmake --install --prefix` and CPack choose the prefix then.
set(VANTOR_MAN_PAGES vantor vantor-modem vantor-fw vantor-many)
find_program(VANTOR_GZIP gzip REQUIRED)
install(CODE "
  foreach(page ${VANTOR_MAN_PAGES})
    file(READ \"${PROJECT_SOURCE_DIR}/doc/man/\${page}.1\" text)
    string(REPLACE \"/usr/share/vantor\" \"\${CMAKE_INSTALL_PREFIX}/${VANTOR_DATA_DIR}\" text \"\${text}\")
    set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
    file(MAKE_DIRECTORY \"\${folder}\")
    file(WRITE \"\${folder}/\${page}.1\" \"\${text}\")
    file(REMOVE \"\${folder}/\${page}.1.gz\")
    execute_process(COMMAND ${VANTOR_GZIP} -9n \"\${folder}/\${page}.1\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot compress \${folder}/\${page}.1\")
    endif()
    message(STATUS \"Installing: \${folder}/\${page}.1.gz\")
  endforeach()
")

# What a Debian package must hold beside the programs: the copyright
# notice and, for a package made here (native), its changelog, compressed.
install(FILES ${PROJECT_SOURCE_DIR}/doc/package/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  file(MAKE_DIRECTORY \"\${folder}\")
  file(COPY_FILE \"${PROJECT_SOURCE_DIR}/doc/package/changelog\" \"\${folder}/changelog\")
  file(REMOVE \"\${folder}/changelog.gz\")
  execute_process(COMMAND ${VANTOR_GZIP} -9n \"\${folder}/changelog\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"cannot compress \${folder}/changelog\")
  endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VANTOR developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware downloader for the Joxtel modem, for MS-DOS and Linux")
# Lines of at most 80 characters, as Debian's tools read a description.
set(CPACK_PACKAGE_DESCRIPTION
  "VANTOR writes the Joxtel modem's whole firmware into its flash over a\n"
  "serial port. The package holds vantor (the program over a model of the PC,\n"
  "for a serial device, a TCP peer or the built-in emulated modem), VANTOR.EXE\n"
  "for MS-DOS, vantor-modem (the emulated modem as a program), vantor-fw (the\n"
  "firmware tool) and vantor-many (many modems at once, one vantor per port).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The programs go into the package without their debugging information
# (`cmake --install --strip` does the same for an install).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VANTOR developers <vantor@joxtel.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies on the C and C++ runtime come from dpkg-shlibdeps (dpkg-dev,
# which build-essential brings) when it is there.
find_program(VANTOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
