# SPDX-License-Identifier: MIT
# What `cmake --install` adds beside the library and the viewer: a CMake
# package (find_package(zavar_avo) gives zavar_avo::zavar_avo, and
# zavar_avo::headers for hosts that load the library at run time), a
# pkg-config file, the library's manual page, the example host, the licence
# and the viewer's shell completion.  All of it works wherever the prefix is
# moved.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zavar_avo)
install(EXPORT zavar_avoTargets NAMESPACE zavar_avo:: DESTINATION ${package_dir} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zavar_avoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/zavar_avoConfig.cmake INSTALL_DESTINATION ${package_dir}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zavar_avoConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zavar_avoConfig.cmake ${PROJECT_BINARY_DIR}/zavar_avoConfigVersion.cmake
    DESTINATION ${package_dir} COMPONENT library)

# The .pc file finds its prefix from where it lies, not from where it was built.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zavar_avo.pc.in ${PROJECT_BINARY_DIR}/zavar_avo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zavar_avo.pc DESTINATION ${pkgconfig_dir} COMPONENT library)

# Documentation for host authors: the manual page, the licence, and the
# example host with a letter to show.
install(FILES ${PROJECT_SOURCE_DIR}/doc/zavar_avo.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/welcome.ltr
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT library)

# bash-completion loads a command's completion on first use from here.
if(NOT EMSCRIPTEN)
    install(FILES ${PROJECT_SOURCE_DIR}/completion/zavar-view.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zavar-view COMPONENT viewer)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)
