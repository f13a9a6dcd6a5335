# 32-bit Windows with mingw-w64 (g++-mingw-w64-i686, win32 thread model).
# FFmpeg comes from .ci/build-ffmpeg-mingw: pass its prefix as
# -DFRAMEFX_MINGW_FFMPEG=<prefix> (or in the environment of the same name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs need no libgcc or libstdc++ DLL beside them either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

if(NOT FRAMEFX_MINGW_FFMPEG AND DEFINED ENV{FRAMEFX_MINGW_FFMPEG})
  set(FRAMEFX_MINGW_FFMPEG $ENV{FRAMEFX_MINGW_FFMPEG})
endif()
if(FRAMEFX_MINGW_FFMPEG)
  set(ENV{PKG_CONFIG_LIBDIR} ${FRAMEFX_MINGW_FFMPEG}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  # Remembered for re-runs of cmake from the build tool.
  set(ENV{FRAMEFX_MINGW_FFMPEG} ${FRAMEFX_MINGW_FFMPEG})
endif()
