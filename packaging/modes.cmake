# Modes that do not hang on the umask of whoever builds the packages.
# cpack runs this file twice.  Before it packs (CPACK_PRE_BUILD_SCRIPTS), the
# folders that the install made, whose modes the umask cut, become
# rwxr-xr-x; the files have their modes from the install rules.  After it
# packed (CPACK_POST_BUILD_SCRIPTS, with CPACK_PACKAGE_FILES set), the
# members of each .deb (debian-binary, control.tar.gz, data.tar.xz), which
# CPack gives the modes that the umask gave its own files, become rw-r--r--,
# as dpkg-deb writes them: the mode field of each member's header, which
# lies at byte 40 of the header's 60, after the archive's 8-byte signature.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
      file(CHMOD ${folder} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

set(mode_field ${CPACK_TOPLEVEL_DIRECTORY}/member_mode)
file(WRITE ${mode_field} "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE ${deb} size)
  set(header 8)
  while(header LESS size)
    file(READ ${deb} fields OFFSET ${header} LIMIT 60)
    string(LENGTH "${fields}" length)
    if(NOT length EQUAL 60 OR NOT fields MATCHES "`\n$")
      message(FATAL_ERROR "${deb}: no member header at byte ${header}")
    endif()
    string(SUBSTRING "${fields}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR mode_at "${header} + 40")
    execute_process(COMMAND dd if=${mode_field} of=${deb} bs=1 seek=${mode_at} conv=notrunc
      status=none COMMAND_ERROR_IS_FATAL ANY)
    # Members start at even bytes.
    math(EXPR header "${header} + 60 + (${member_size} + 1) / 2 * 2")
  endwhile()
endforeach()
