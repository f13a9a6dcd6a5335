# `cpack -G DEB` in the build folder: a Debian package of what `cmake
# --install` puts, with its dependencies read from the binaries by
# dpkg-shlibdeps. Configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's
# multiarch library folder.
set(CPACK_PACKAGE_NAME framefx)
set(CPACK_PACKAGE_VENDOR "framefx developers")
set(CPACK_PACKAGE_CONTACT "framefx developers <framefx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "video-effect plug-in: tone and numbered effects on video frames")
set(CPACK_PACKAGE_DESCRIPTION
    "The framefx library changes decoded video frames in place: brightness, contrast and
saturation on their YUV 4:2:0 planes, then up to seventeen numbered effects
inside an effect rectangle. The package holds the library and its C header,
pkg-config and CMake files, the fxhost converter and a frei0r filter for ffmpeg,
MLT and GStreamer.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the package's own library among its files.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
