# `cpack -G DEB` in the build folder: a Debian package of what `cmake --install`
# puts under /usr, with the files Debian expects beside it (copyright,
# changelog, a compressed man page) and dependencies from dpkg-shlibdeps plus
# the libraries that only run-time loading needs.
set(CORVANA_PACKAGE_MAINTAINER "Halvorn <corvana@halvorn.org>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME corvana)
set(CPACK_PACKAGE_VENDOR Halvorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVANA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "loudspeaker processor for multichannel audio interfaces
Corvana turns a Linux computer and a multichannel audio interface into a
loudspeaker processor: a signal-flow graph from the interface's inputs
through gain, parametric EQ, crossovers, delay, FIR filters and nested
subsystems to the outputs that drive the amplifiers of a multi-way speaker,
run in real time with a safety stop that protects the drivers, and an
offline analyzer of any path or block.
.
The corvana-cli tool checks, renders and analyzes project files, and serves
the application's page to a browser on a processor box without a display;
a systemd user unit runs it as a service.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, which dpkg-shlibdeps cannot see: the web view (GTK and
# WebKitGTK by their versioned names), JUCE's X11 extensions, JACK and the
# sound server's client library for Computer Audio.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgtk-3-0, libwebkit2gtk-4.0-37, libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, libjack-jackd2-0 | libjack0, libpulse0")
# A JACK server to run against; notify-send for the safety-stop notification;
# a font with Japanese glyphs for the Japanese manual and licence summary.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2, libnotify-bin, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's documentation files and man page compression, into the staged tree.
set(CORVANA_PACKAGE_DOC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/stage.cmake.in ${CMAKE_BINARY_DIR}/packaging/stage.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/stage.cmake)

include(CPack)
