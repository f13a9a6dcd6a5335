# SPDX-License-Identifier: LGPL-2.1-or-later
# 32-bit Windows with mingw-w64 (g++-mingw-w64-i686). The POSIX thread
# model: GoogleTest needs std::mutex, which the win32 model's libstdc++ lacks.
# FFmpeg comes from .ci/build-ffmpeg-mingw: pass its prefix as
# -DFRAMEFX_MINGW_FFMPEG=<prefix> (or in the environment of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# FFmpeg lies outside the root: pkg-config's libraries are looked up by path.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The POSIX model's libstdc++ calls into winpthread: link it in statically,
# with libgcc and libstdc++, so that the DLL and the programs need no DLL but
# the system's and FFmpeg's (FFmpeg comes as import libraries, unaffected).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

if(NOT FRAMEFX_MINGW_FFMPEG AND DEFINED ENV{FRAMEFX_MINGW_FFMPEG})
  set(FRAMEFX_MINGW_FFMPEG $ENV{FRAMEFX_MINGW_FFMPEG})
endif()
if(FRAMEFX_MINGW_FFMPEG)
  set(ENV{PKG_CONFIG_LIBDIR} ${FRAMEFX_MINGW_FFMPEG}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  # Remembered for re-runs of cmake from the build tool.
  set(ENV{FRAMEFX_MINGW_FFMPEG} ${FRAMEFX_MINGW_FFMPEG})
endif()
