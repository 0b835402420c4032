# Installation and the Debian package.
#
#   cmake --install build --prefix DIR   programs in DIR/bin, README and
#                                        licence in DIR/share/doc/howling-canceller
#   cpack --preset release               build/release/howling-canceller_<version>_<arch>.deb
#
# Only the two programs are installed; tests and benchmarks never are.
include(GNUInstallDirs)

set(HOWL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/howling-canceller")
install(TARGETS howling-canceller howl RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES README.md LICENSE DESTINATION "${HOWL_DOC_DIR}")

set(CPACK_PACKAGE_NAME "howling-canceller")
set(CPACK_PACKAGE_VENDOR "howl engineers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "real-time acoustic feedback (howling) canceller for JACK")
set(CPACK_PACKAGE_DESCRIPTION
  "Takes a microphone at 48 kHz, models the loudspeaker-to-microphone path with a
2048-tap NLMS filter at 8 kHz, subtracts the estimate, shifts the rest up by
5 Hz and plays it back, while a window shows the estimated path. Comes with
`howl`, which runs recordings through the same signal path offline.")
set(CPACK_PACKAGE_CONTACT "howl engineers <howl@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
# The runtime libraries (PortAudio, JACK, SDL2, libsndfile, libpng, the C++
# runtime) are read off the installed programs by dpkg-shlibdeps, so the list
# always matches what was linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The live program talks to a JACK server; PipeWire's JACK interface is the
# other way to provide one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack")

include(CPack)
