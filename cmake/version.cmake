# SPDX-License-Identifier: MIT
# The public header's version macros, generated from the project version
# (and the library's soname) into the build tree and installed beside
# zavar_avo.h.  Every target of the project sees the generated directory.
# The soname macro exists only where the library is a shared one.
set(version_header_dir ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/common/unix/zavar_avo_version.h.in
    ${PROJECT_BINARY_DIR}/zavar_avo_version.h.gen @ONLY)
file(GENERATE OUTPUT ${version_header_dir}/zavar_avo_version.h
    INPUT ${PROJECT_BINARY_DIR}/zavar_avo_version.h.gen)
include_directories(${version_header_dir})
install(FILES ${version_header_dir}/zavar_avo_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
