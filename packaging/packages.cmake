# Install rules of the programs, the manual pages and the documents, and the
# three Debian packages that CPack makes of the install components:
#   ztdecompress (programs)     the programs and their manual pages
#   libzt1 (runtime)            libzt.so.1
#   libzt-dev (development)     zt.h, libzt.so, libzt.a, zt.pc, the CMake package, zt(3)
#   python3-zt (python)         the zt Python package, with ZT_PYTHON
# lib/CMakeLists.txt installs the library's own files.

# The programs carry libzt in themselves (the top CMakeLists.txt links them
# with libzt.a): they need no RUNPATH and no libzt1, wherever they are
# installed.
install(TARGETS ztdecompress ztcompress euidexit DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT programs)

# ztcat and unzt are ztcompress under other names: links to it beside it,
# in the build tree and where it is installed, with links to its manual
# page, and its bash completion, which serves all three names.
set(links ${PROJECT_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${links}/bin ${links}/man ${links}/completions)
foreach(name ztcat unzt)
  add_custom_command(TARGET ztcompress POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ztcompress $<TARGET_FILE_DIR:ztcompress>/${name})
  file(CREATE_LINK ztcompress ${links}/bin/${name} SYMBOLIC)
  file(CREATE_LINK ztcompress.1.gz ${links}/man/${name}.1.gz SYMBOLIC)
  file(CREATE_LINK ztcompress ${links}/completions/${name} SYMBOLIC)
  install(FILES ${links}/bin/${name} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${links}/man/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT programs)
  install(FILES ${links}/completions/${name}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/tools/ztcompress/bash_completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ztcompress
  COMPONENT programs)

# Manual pages and changelogs are installed compressed, as Debian wants them;
# gzip -n leaves out the name and time, so every build gives the same bytes.
set(gzipped)
function(install_gzipped source destination component)
  get_filename_component(name ${source} NAME)
  set(copy ${PROJECT_BINARY_DIR}/gz/${component}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source})
  install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component} ${ARGN})
  set(gzipped ${gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()

foreach(page ztdecompress.1 ztcompress.1 euidexit.1)
  install_gzipped(${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_INSTALL_MANDIR}/man1 programs)
endforeach()
install_gzipped(${PROJECT_SOURCE_DIR}/man/zt.3 ${CMAKE_INSTALL_MANDIR}/man3 development)

# Each package carries the license and the changelog in its own document
# directory; a plain cmake --install takes only the programs' copy.
set(package_of_programs ztdecompress)
set(package_of_runtime libzt1)
set(package_of_development libzt-dev)
set(package_of_python python3-zt)
set(components programs runtime development)
if(ZT_PYTHON)
  list(APPEND components python)
endif()
foreach(component ${components})
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_of_${component}})
  if(component STREQUAL programs)
    set(only_component)
  else()
    set(only_component EXCLUDE_FROM_ALL)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${docdir} RENAME copyright
    COMPONENT ${component} ${only_component})
  install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${docdir} ${component}
    ${only_component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/ztcat.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_of_development}/examples
  COMPONENT development EXCLUDE_FROM_ALL)
add_custom_target(gzipped_documents ALL DEPENDS ${gzipped})

set(CPACK_PACKAGE_NAME ztdecompress)
set(CPACK_PACKAGE_VENDOR "The ztdecompress authors")
set(CPACK_PACKAGE_CONTACT "The ztdecompress authors <ztdecompress@users.noreply.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR, so that zt.pc, written at install time, names /usr
# rather than CPack's staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ztdecompress)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
# Reproducible packages: CPack sorts the files and makes root their owner;
# every file is stamped with one time (source_date.cmake chooses it, and the
# gzip of control.tar.gz then leaves out its own); the control files, the
# folders and the members of the .deb get Debian's modes whatever the umask
# (modes.cmake); and the data is compressed with xz, as dpkg-deb does, which
# records no time, on CPack's one thread (xz on several gives other bytes).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
set(CPACK_ZT_SOURCE_TREE ${PROJECT_SOURCE_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/modes.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# What a program built against libzt must depend on, as the shlibs file says.
set(runtime_dependency "libzt1 (>= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${package_of_programs})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "unpack and make ZT Compressed files
ztdecompress turns files in the ZT Compressed format (a 16-byte header and
an LZSS stream with a 4096-byte window) back into their plain bytes,
keeping the input's permission bits and stamping listed outputs.
ztcompress makes, unpacks, tests and lists such files with lz4's command
line, for tar, pipes and many files at once; ztcat and unzt are its
names for reading them. euidexit exits with the effective user ID.")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libzt.so.1 (which python3-zt links) here but not its
# package, so the dependency on it is given by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)

set(library_text "libzt decodes and encodes the ZT Compressed format (a 16-byte header
and an LZSS stream with a 4096-byte window) through streaming contexts,
which take and give any amount of data per call, and through one-shot
calls on whole buffers.
")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${package_of_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "ZT Compressed format as a streaming library
${library_text}
This package holds the shared library.")
# Not CPack's own shlibs and dpkg-shlibdeps steps: with them it adds ldconfig
# calls to the maintainer scripts, where Debian wants the trigger instead.
# libzt needs nothing but the C library (the package test checks this), and
# the C library it was built against is a safe floor.
execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE libc_version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^glibc " "" libc_version "${libc_version}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${libc_version})")
set(control ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${control}/shlibs "libzt ${PROJECT_VERSION_MAJOR} ${runtime_dependency}\n")
file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/libzt1.symbols ${control}/symbols COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/symbols ${control}/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${package_of_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "ZT Compressed format as a streaming library - development files
${library_text}
This package holds the header zt.h, the static library, the pkg-config
file zt.pc, the CMake package (find_package(zt)) and the manual page zt(3).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzt1 (= ${PROJECT_VERSION})")

# python3-zt: the extension is built for one Python version, and says so
# as dh_python3 would.
if(ZT_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${package_of_python})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "ZT Compressed format for Python
The zt module reads and writes the ZT Compressed format (a 16-byte header
and an LZSS stream with a 4096-byte window) on libzt, in the manner of the
standard bz2 and lzma modules: one-shot calls, incremental compressor and
decompressor objects, and file objects in binary and text mode.  Importing
it registers the compression zt with fsspec, so that Dask reads .zt
files.")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
  set(python_version ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${runtime_dependency}, python3 (>= ${python_version}~), \
python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})")
endif()

include(CPack)
