# SPDX-License-Identifier: MIT
# Debian packages, one per install component, made by `cpack -G DEB` (the
# deb preset builds for the /usr prefix):
#   libzavar-avoN  the library, N its soname's number, with what a host
#                  author needs: headers, CMake and pkg-config files, the
#                  manual page, the example host;
#   zavar-view     the viewer, its manual page and its shell completion;
#   python3-zavar-avo  the Python package, when it is built.
set(deb_library libzavar-avo${PROJECT_VERSION_MAJOR})
set(deb_viewer zavar-view)
set(deb_release 1)
set(ZAVAR_AVO_DEB_MAINTAINER "zavar_avo maintainers <maintainers@users.noreply.c-seed-1b4f86ff.example>"
    CACHE STRING "Maintainer named in the Debian packages")

set(CPACK_PACKAGE_NAME zavar-avo)
set(CPACK_PACKAGE_VENDOR "The zavar_avo authors")
set(CPACK_PACKAGE_CONTACT "${ZAVAR_AVO_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library viewer)
set(deb_components library viewer)
if(TARGET _native AND ZAVAR_AVO_PYTHON_INSTALL_DIR)
    list(APPEND CPACK_COMPONENTS_ALL python)
    list(APPEND deb_components python)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})
set(CPACK_DEBIAN_PACKAGE_SOURCE zavar-avo)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-prebuild.cmake)

# Each package's summary is the first line of its description: CPack puts
# the project's summary before it unless that is left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${deb_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "filter library for PC File 5.0 letters
A small C-interface library that a document-viewing host loads at run time
to read letters of the format PC File 5.0 - Letter: it calls the host's
numbered output routines with each line's characters, its dot-command lines
and its breaks, and renders nothing itself.
.
This package also holds what a host author needs: the headers, the CMake
package and pkg-config file, the zavar_avo(3) manual page and an example
host.")
# The shared library registers its soname and triggers ldconfig (CPack
# adds its own ldconfig calls to the maintainer scripts as well).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(deb_triggers ${PROJECT_BINARY_DIR}/debian/triggers)
file(WRITE ${deb_triggers} "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${deb_triggers})

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME ${deb_viewer})
set(CPACK_DEBIAN_VIEWER_PACKAGE_SECTION text)
# The viewer loads the library with dlopen, which dpkg-shlibdeps cannot see.
# The PDF format finds its fonts and colour profile at run time.
set(deb_pdf_data "fonts-dejavu-core, icc-profiles-free | colord-data")
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "${deb_library} (= ${PROJECT_VERSION}-${deb_release}), ${deb_pdf_data}")
# The fallback faces for scripts DejaVu Sans Mono lacks (Hebrew, Thai...).
set(CPACK_DEBIAN_VIEWER_PACKAGE_RECOMMENDS fonts-freefont-ttf)
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "command-line viewer for PC File 5.0 letters
zavar-view shows letters of the format PC File 5.0 - Letter as UTF-8
text, HTML, JSON Lines, an archival tagged PDF/A-2a or a trace of the
filter's calls, converting any one-byte code page through iconv.  It
converts whole folders of letters in one run and works as a less(1) input
preprocessor.")

set(deb_python python3-zavar-avo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${deb_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The extension loads the library with dlopen, and runs on the Python it
# was built for.
math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
set(python_version ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${deb_library} (= ${PROJECT_VERSION}-${deb_release}), \
python3 (>= ${python_version}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor}), ${deb_pdf_data}")
# zavar_avo.distributed runs conversions on Dask's scheduler; the rest needs no Dask.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, fonts-freefont-ttf")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to the filter for PC File 5.0 letters
The zavar_avo module renders letters of the format PC File 5.0 - Letter as
text, HTML, JSON Lines or a trace, streams their lines and converts folders
of them, through the zavar_avo filter library, exactly as zavar-view shows
them.  Rendering releases the GIL, so threads render letters side by side.")
# The byte code Python leaves beside the modules goes with the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/python-prerm.in ${PROJECT_BINARY_DIR}/debian/python/prerm @ONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/prerm)

# Each package's copyright, Debian changelog and lintian overrides; only
# the packages carry them (a plain install has LICENSE).  The changelog is
# dated from SOURCE_DATE_EPOCH when it is set, so packages rebuild alike.
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component IN LISTS deb_components)
    set(package ${deb_${component}})
    set(deb_dir ${PROJECT_BINARY_DIR}/debian/${package})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${deb_dir}/changelog.Debian @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-${component}.in ${deb_dir}/lintian-overrides @ONLY)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian-copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
        RENAME copyright COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${deb_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(CODE "execute_process(COMMAND gzip -9n -c ${deb_dir}/changelog.Debian
            OUTPUT_FILE \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/${package}/changelog.Debian.gz
            COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
