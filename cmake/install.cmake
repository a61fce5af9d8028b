# What `cmake --install` gives: the library, its headers, a pkg-config file and a CMake package. The tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qel EXPORT QELlib INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/QELlib.h include/QELlib_plugin.h TYPE INCLUDE)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QELlib)
install(EXPORT QELlib NAMESPACE QELlib:: FILE QELlibConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(QELlibConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QELlibConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH includedir_from_libdir ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/QELlib.pc.in QELlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/QELlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
