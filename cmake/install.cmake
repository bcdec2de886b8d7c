# What `cmake --install` puts where, and the packages CPack builds from it:
# a Debian package on Linux (scripts/build-deb.sh), a zip on Windows
# (scripts/build-windows.sh).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME rivazivov)
set(CPACK_PACKAGE_VENDOR "rivazivov developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send one SMS through a GSM modem on a serial port")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # One zip to hand out: the command, the README, the Windows guide (where
  # the README's link finds it) and the licence.
  install(TARGETS rivazivov RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES docs/windows.md DESTINATION docs)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rivazivov-${PROJECT_VERSION}-windows-x64)
  include(CPack)
  return()
endif()

set(doc_dir share/doc/rivazivov)
install(TARGETS rivazivov rivazivov-phone-sim RUNTIME DESTINATION bin)
install(FILES README.md DESTINATION ${doc_dir})
# The monitoring recipes, to copy into place (the README says where); as
# documentation, none of them executable here.
file(GLOB recipes ${CMAKE_SOURCE_DIR}/docs/recipes/*)
install(FILES ${recipes} DESTINATION ${doc_dir}/recipes PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The licence goes in the Debian way: inside the copyright file.
install(FILES ${packaging}/copyright DESTINATION ${doc_dir})

# Manual pages and the changelog are installed compressed, as Debian wants
# them (gzip -n: no time stamp, the same bytes on every build). A manual
# page's footer gets the project version here, its one source.
find_program(GZIP_EXECUTABLE gzip)
function(rivazivov_install_compressed source destination name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\"rivazivov\" \"User Commands\"" "\"rivazivov ${PROJECT_VERSION}\" \"User Commands\""
         text "${text}")
  set(versioned ${CMAKE_BINARY_DIR}/versioned/${name})
  file(WRITE ${versioned}.new "${text}")
  configure_file(${versioned}.new ${versioned} COPYONLY)
  if(NOT GZIP_EXECUTABLE)
    install(FILES ${versioned} DESTINATION ${destination})
    return()
  endif()
  set(copy ${CMAKE_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${versioned} ${copy}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${copy}
    DEPENDS ${versioned}
    COMMENT "Compressing ${name}")
  add_custom_target(compressed_${name} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()
rivazivov_install_compressed(${CMAKE_SOURCE_DIR}/docs/rivazivov.1 share/man/man1 rivazivov.1)
rivazivov_install_compressed(${CMAKE_SOURCE_DIR}/docs/rivazivov-phone-sim.1 share/man/man1 rivazivov-phone-sim.1)
rivazivov_install_compressed(${packaging}/changelog ${doc_dir} changelog)

# A log folder compiled in is created by the install; the package's
# maintainer scripts give it to the group dialout (the users who may use
# modems) with the set-group-ID and sticky bits, so every such user can log
# there and none can remove another's day file. A systemd-tmpfiles rule
# removes day files older than RIVAZIVOV_LOG_AGE.
set(RIVAZIVOV_LOG_AGE 90d CACHE STRING "Age after which systemd-tmpfiles removes a day file of the packaged log folder")
set(control_extra)
if(IS_ABSOLUTE "${RIVAZIVOV_LOG_DIR}")
  install(DIRECTORY DESTINATION ${RIVAZIVOV_LOG_DIR})
  configure_file(${packaging}/tmpfiles.conf.in ${CMAKE_BINARY_DIR}/packaging/rivazivov.conf @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/rivazivov.conf DESTINATION lib/tmpfiles.d)
  foreach(script postinst postrm)
    configure_file(${packaging}/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY)
    list(APPEND control_extra ${CMAKE_BINARY_DIR}/packaging/${script})
  endforeach()
endif()

# The spool of --spool: the package gives it to the group dialout with the
# set-group-ID bit (no sticky bit: each member's sender removes what it
# sent, whoever spooled it), and starts a sender for it at boot.
set(spool_service_dir lib/systemd/system)
if(IS_ABSOLUTE "${RIVAZIVOV_SPOOL_DIR}")
  install(DIRECTORY DESTINATION ${RIVAZIVOV_SPOOL_DIR})
  configure_file(${packaging}/rivazivov-spool.service.in ${CMAKE_BINARY_DIR}/packaging/rivazivov-spool.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/rivazivov-spool.service DESTINATION ${spool_service_dir})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "rivazivov developers <${RIVAZIVOV_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${RIVAZIVOV_WEBSITE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${control_extra})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The first line of the package's description is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"rivazivov sends one text message through a GSM modem or mobile phone on a
serial port with AT commands in PDU mode (3GPP TS 27.005). It builds the
SMS-SUBMIT PDU itself, in the GSM 7-bit alphabet or in UCS2, and sends a long
text as a concatenated SMS. Every event is logged to a daily log file and
shown on the console in Russian; the exit code tells a script whether the
message went, the call was wrong, the port could not be opened or the phone
refused.
.
The package also holds rivazivov-phone-sim, a simulated phone on a
pseudo-terminal, to try the command without a modem.")
include(CPack)
