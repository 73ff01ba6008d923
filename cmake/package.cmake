# Installed as a Debian tool: zerov in bin/, the module and the support
# library it loads in lib/zerov/ (where the tool looks, from its own path),
# the manual page gzipped as Debian keeps them, the bash completion, and in
# share/doc/zerov/ the copyright file and the changelog. `make install`
# strips the programs; `make deb` packs the same files with CPack.
include(GNUInstallDirs)

set(ZEROV_MAINTAINER "ZEROV maintainers <zerov-maintainers@lists.zerov.org>")

# gzip -n: no name or time stamp inside, so the same page packs the same.
function(zerov_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
zerov_gzip(${PROJECT_SOURCE_DIR}/docs/zerov.1 ${PROJECT_BINARY_DIR}/zerov.1.gz)
zerov_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(zerov_install_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/zerov.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

# The copyright file says what the build holds: a zerov linked with
# libimagequant is GPL-3.0+ as a whole; CLI11's notice comes from the
# Debian package whose headers were compiled in.
set(ZEROV_CLI11_COPYRIGHT_FILE /usr/share/doc/libcli11-dev/copyright)
if(EXISTS ${ZEROV_CLI11_COPYRIGHT_FILE})
  file(READ ${ZEROV_CLI11_COPYRIGHT_FILE} cli11)
  string(REGEX REPLACE "[ \t]+\n" "\n" cli11 "${cli11}\n")
  string(REGEX MATCH "Files: \\*\nCopyright: ([^\n]*)" ignored "${cli11}")
  set(ZEROV_CLI11_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\nLicense: BSD-3-clause\n( [^\n]*\n)+" ZEROV_CLI11_LICENSE "${cli11}")
  string(STRIP "${ZEROV_CLI11_LICENSE}" ZEROV_CLI11_LICENSE)
endif()
if(NOT ZEROV_CLI11_COPYRIGHT OR NOT ZEROV_CLI11_LICENSE)
  message(FATAL_ERROR "CLI11's licence not found in ${ZEROV_CLI11_COPYRIGHT_FILE}: run scripts/setup (libcli11-dev)")
endif()
if(ZEROV_HAVE_QUANTIZER)
  set(ZEROV_PACKAGE_LICENSE "GPL-3.0+ and Expat and BSD-3-clause")
  set(ZEROV_TOOL_LICENSE_COMMENT
" The zerov program (/usr/bin/zerov) is linked with libimagequant, which is
 under the GNU General Public License, version 3 or later, so the program as
 a whole is distributed under the GPL-3.0+; its own sources stay under the
 Expat licence as well.")
  set(ZEROV_GPL_PARAGRAPH "

License: GPL-3.0+
 This program is free software: you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the Free
 Software Foundation, either version 3 of the License, or (at your option)
 any later version.
 .
 This program is distributed in the hope that it will be useful, but WITHOUT
 ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or
 FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public License for
 more details.
 .
 On Debian systems, the complete text of the GNU General Public License
 version 3 can be found in /usr/share/common-licenses/GPL-3.")
else()
  set(ZEROV_PACKAGE_LICENSE "Expat and BSD-3-clause")
  set(ZEROV_TOOL_LICENSE_COMMENT
" The zerov program (/usr/bin/zerov) is built without the colour quantizer
 and is under the Expat licence too.")
  set(ZEROV_GPL_PARAGRAPH "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)

install(TARGETS zerov RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# libzerov-codecs.so: the libraries only a save needs, loaded by zerov on demand.
install(TARGETS zerov_module zerov_support zerov_codecs LIBRARY DESTINATION lib/zerov)
install(FILES ${PROJECT_BINARY_DIR}/zerov.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cli/zerov.bash-completion DESTINATION share/bash-completion/completions
        RENAME zerov)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# make deb: the package's dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zerov)
set(CPACK_PACKAGE_CONTACT "${ZEROV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF file-format plug-in and its command-line host")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ZEROV is a GIF file-format module for a host image editor. It opens GIF87a
and GIF89a files (any number of images, local and global colour tables,
interlace) and saves bitmap, grayscale and indexed images as GIF87a.

This package holds the native build of the module and of the support
library it imports from, and zerov, a command-line host that runs the
module as the editor does: it converts GIF files to PNG and PNG or JPEG
pictures to GIF (reducing RGB pictures to a palette), reports what the
module reads in a file, and estimates the size of a save.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The support library ships in the package; dpkg-shlibdeps must not look
# for a Debian package that provides it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/driver/support)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/without-ldconfig.cmake)
include(CPack)
