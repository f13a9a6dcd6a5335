# SPDX-License-Identifier: LGPL-2.1-or-later
# GoogleTest from Debian's source package, so that every target (native,
# i386, mingw) builds it with its own compiler.
set(FRAMEFX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${FRAMEFX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
