# SPDX-License-Identifier: LGPL-2.1-or-later
# What `cmake --install` puts for hosts that link the library: the library
# with its SONAME link, the public header, a pkg-config file and a CMake
# package (find_package(framefx) gives framefx::framefx).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(framefx INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS framefx EXPORT framefxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(FRAMEFX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/framefx)
install(EXPORT framefxTargets NAMESPACE framefx:: DESTINATION ${FRAMEFX_CMAKE_PACKAGE_DIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/framefxConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/framefxTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/framefxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/framefxConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/framefxConfigVersion.cmake
        DESTINATION ${FRAMEFX_CMAKE_PACKAGE_DIR})

# The prefix is the one of the install itself (--prefix, or the package's),
# not the one the build was configured with: it is filled in at install time.
set(FRAMEFX_PC_PREFIX "@FRAMEFX_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/framefx.pc.in ${CMAKE_CURRENT_BINARY_DIR}/framefx.pc.in
               @ONLY)
install(CODE "
  set(FRAMEFX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/framefx.pc.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/framefx.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/framefx.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
