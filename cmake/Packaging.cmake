# A Debian package of the installed program: `cpack -G DEB` in a build folder
# configured with CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does all of it).

set(LAMPWATCH_PACKAGE_MAINTAINER "lampwatch maintainers <lampwatch@example.com>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME lampwatch)
set(CPACK_PACKAGE_VENDOR Korvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "machine lamp fault monitor with alarm (Korvanta设备故障监测报警系统)")
set(CPACK_PACKAGE_DESCRIPTION "\
Watches a machine's green (running) and red (fault) indicator lamps through
a camera and sounds an alarm when the machine shows a fault.
A default alarm tone is installed as /usr/share/lampwatch/提示音乐.mp3;
the user's own ~/.local/share/lampwatch/提示音乐.mp3 is played instead
when present. Every fault is kept in a monthly CSV journal.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${LAMPWATCH_MAKER_URL})
set(CPACK_PACKAGE_CONTACT ${LAMPWATCH_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LAMPWATCH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LAMPWATCH_MAKER_URL})
# Named outright rather than only found by dpkg-shlibdeps: the platform plugins,
# the GStreamer elements and the CJK font are loaded at run time, so no library
# link reveals them. MP3 is parsed and decoded by mpegaudioparse and
# mpg123audiodec, both in gstreamer1.0-plugins-good on Debian 12; without an
# audio output plugin autoaudiosink can only fall back to a silent sink. An IP
# camera's stream comes through rtspsrc (plugins-good) and is decoded by the
# H.264/H.265 decoders of gstreamer1.0-libav.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins, libgstreamer1.0-0, libgstreamer-plugins-base1.0-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-alsa | gstreamer1.0-pipewire, fonts-wqy-zenhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
