# What `cmake --install` adds beside the library and the viewer: a CMake
# package (find_package(zavar_avo) gives zavar_avo::zavar_avo) and a
# pkg-config file.  Both work wherever the prefix is moved.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zavar_avo)
install(EXPORT zavar_avoTargets NAMESPACE zavar_avo:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zavar_avoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/zavar_avoConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zavar_avoConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zavar_avoConfig.cmake ${PROJECT_BINARY_DIR}/zavar_avoConfigVersion.cmake
    DESTINATION ${package_dir})

# The .pc file finds its prefix from where it lies, not from where it was built.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zavar_avo.pc.in ${PROJECT_BINARY_DIR}/zavar_avo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zavar_avo.pc DESTINATION ${pkgconfig_dir})
