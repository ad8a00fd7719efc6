# Run by CPack on the package's staging tree: the binaries stripped as
# Debian's own packages are, debugging symbols and the compiler's notes
# included.
foreach(binary usr/games/undermoot usr/sbin/undermoot-admin)
  execute_process(COMMAND ${CPACK_UNDERMOOT_STRIP} --remove-section=.comment --remove-section=.note
                          --strip-unneeded ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${binary}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${binary}: status ${status}")
  endif()
endforeach()
