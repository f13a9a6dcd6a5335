# SPDX-License-Identifier: LGPL-2.1-or-later
# 64-bit Arm Linux with clang and Debian's arm64 cross libraries
# (libstdc++-12-dev-arm64-cross, binutils-aarch64-linux-gnu) and the arm64
# FFmpeg development packages (libavutil-dev:arm64 libswscale-dev:arm64); the
# test programs run under qemu-user. Not GCC's cross compiler: Debian's
# g++-aarch64-linux-gnu conflicts with the g++-multilib of the i386 build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Only the arm64 .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# CTest and the test discovery run the programs under qemu-user, through a
# script that lets death tests start the program again.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64-run)
