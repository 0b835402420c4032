# Third-party libraries, all from the distribution's packages
# (scripts/install-deps.sh installs them on Debian).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Only to keep the ALSA library's start-up probing messages off stderr.
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
endif()
find_package(SDL2 REQUIRED)
find_package(PNG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET plplot)

if(HOWL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HOWL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # Only canceller_bench's comparison with the BLAS kernels uses OpenBLAS;
  # without it that comparison is left out (bench/CMakeLists.txt).
  pkg_check_modules(OPENBLAS IMPORTED_TARGET openblas)
endif()
