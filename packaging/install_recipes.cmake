# Run at install time (install(CODE) in CMakeLists.txt): the recipes that
# name the installed files (the systemd units, the session wrapper, the ssh
# example) installed with the paths of this install, CMAKE_INSTALL_PREFIX as
# `cmake --install --prefix` or CPack sets it then; under /usr they are the
# files of hosting/ byte for byte. The world's folder, and what is not this
# program's (node, telnetd, env), stay where they are at any prefix.
# file(INSTALL) puts DESTDIR in front itself: the files name the final paths.
#
# Set by the caller: UNDERMOOT_SOURCE_DIR, UNDERMOOT_STAGE_DIR (a build
# folder for the rewritten files), and the folders below the prefix:
# UNDERMOOT_GAMES_DIR, UNDERMOOT_SBIN_DIR, UNDERMOOT_HELPER_DIR,
# UNDERMOOT_UNIT_DIR, UNDERMOOT_DOC_DIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
# The paths the recipes name as the package installs them, and where this
# install puts the same files.
set(packaged_paths
  "/usr/${UNDERMOOT_HELPER_DIR}/" "${prefix}/${UNDERMOOT_HELPER_DIR}/"
  "/usr/${UNDERMOOT_GAMES_DIR}/undermoot" "${prefix}/${UNDERMOOT_GAMES_DIR}/undermoot"
  "/usr/${UNDERMOOT_SBIN_DIR}/undermoot-admin" "${prefix}/${UNDERMOOT_SBIN_DIR}/undermoot-admin")

function(install_recipe name destination permissions)
  file(READ "${UNDERMOOT_SOURCE_DIR}/hosting/${name}" text)
  set(pairs ${packaged_paths})
  while(pairs)
    list(POP_FRONT pairs packaged installed)
    string(REPLACE "${packaged}" "${installed}" text "${text}")
  endwhile()
  file(MAKE_DIRECTORY "${UNDERMOOT_STAGE_DIR}")
  file(WRITE "${UNDERMOOT_STAGE_DIR}/${name}" "${text}")
  file(INSTALL DESTINATION "${prefix}/${destination}" TYPE FILE FILES "${UNDERMOOT_STAGE_DIR}/${name}"
       PERMISSIONS ${permissions})
endfunction()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(runnable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install_recipe(undermoot-session "${UNDERMOOT_HELPER_DIR}" "${runnable}")
# Installed, not enabled: the operator chooses the doors and the timer.
foreach(unit undermoot-telnet.socket undermoot-telnet@.service undermoot-web.service undermoot-mend.service
             undermoot-backup.service undermoot-backup.timer)
  install_recipe(${unit} "${UNDERMOOT_UNIT_DIR}" "${readable}")
endforeach()
install_recipe(sshd-undermoot.conf "${UNDERMOOT_DOC_DIR}/examples" "${readable}")
