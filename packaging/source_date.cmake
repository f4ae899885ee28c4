# The time that cpack stamps every file of the packages with, set as
# SOURCE_DATE_EPOCH in its environment, so that one source gives the same
# packages whenever it is packed: a value that the caller set is kept; else
# the time of the last commit, where the source tree is a git checkout of its
# own; else the date of the newest entry in packaging/changelog, read as
# dpkg-parsechangelog reads it.  cpack includes this file
# (CPACK_PROJECT_CONFIG_FILE) with CPACK_ZT_SOURCE_TREE set; cmake -P runs it
# the same way.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(origin "the caller's")
else()
  set(epoch "")
  # A tree unpacked inside another checkout lies below that checkout's top:
  # its commits are not the tree's.  Outside any, git answers nothing.
  execute_process(COMMAND git rev-parse --show-prefix WORKING_DIRECTORY ${CPACK_ZT_SOURCE_TREE}
    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(prefix STREQUAL "")
    execute_process(COMMAND git log -1 --no-show-signature --format=%ct
      WORKING_DIRECTORY ${CPACK_ZT_SOURCE_TREE}
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(origin "the last commit's time")
  endif()
  if(epoch STREQUAL "")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_ZT_SOURCE_TREE}/packaging/changelog
      -S Timestamp OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(origin "the date of packaging/changelog's newest entry")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time to stamp the packages with: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
message(STATUS "SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH}: ${origin}")
