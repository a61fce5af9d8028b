# What `cmake --install` gives: the library, its headers, a pkg-config file and a CMake package. The tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qel EXPORT QELlib INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/QELlib.h include/QELlib_plugin.h TYPE INCLUDE)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QELlib)
install(EXPORT QELlib NAMESPACE QELlib:: FILE QELlibConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(QELlibConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QELlibConfigVersion.cmake DESTINATION ${package_dir})

# The installed pkg-config file finds the library and headers beside itself, wherever the tree has gone.
file(RELATIVE_PATH includedir_from_libdir ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(pc_libdir [[${pcfiledir}/..]])
set(pc_includedir "\${libdir}/${includedir_from_libdir}")
set(pc_run_path "")
configure_file(cmake/QELlib.pc.in installed/QELlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/installed/QELlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The build tree's, for `PKG_CONFIG_PATH=build/DIR`, names the library where it was built and the checkout's headers,
# and lets programs find that library when they run.
set(pc_libdir "$<TARGET_FILE_DIR:qel>")
set(pc_includedir ${PROJECT_SOURCE_DIR}/include)
set(pc_run_path " -Wl,-rpath,\${libdir}")
configure_file(cmake/QELlib.pc.in QELlib.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/QELlib.pc INPUT ${PROJECT_BINARY_DIR}/QELlib.pc.in)
