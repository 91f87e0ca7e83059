# The libraries the build takes from the system, each looked for once here so
# that a missing one ends the configure with the Debian package to install
# instead of CMake's bare "could not find a package configuration file".
# ./install-deps installs them all (./install-deps user: the programs alone).
#
# vantor_require_package(<package> <debian-package> [<find_package args>...])
macro(vantor_require_package package debian_package)
  find_package(${package} ${ARGN} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR
      "${package} was not found.  Install the Debian package ${debian_package} "
      "(sudo apt-get install ${debian_package}), or run ./install-deps, which installs "
      "everything the build needs.")
  endif()
endmacro()

# vantor_require_program(<variable> <debian-package> <names>...)
macro(vantor_require_program variable debian_package)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR
      "${ARGV2} was not found.  Install the Debian package ${debian_package} "
      "(sudo apt-get install ${debian_package}), or run ./install-deps.")
  endif()
endmacro()

# The programs: vantor-fw's and vantor-modem's command lines, and the modem's
# session summaries.
vantor_require_package(CLI11 libcli11-dev)
vantor_require_package(nlohmann_json nlohmann-json3-dev 3)

if(VANTOR_BUILD_DOS)
  # VANTOR.EXE is built by the stock GNU toolchain in 16-bit mode.
  vantor_require_program(VANTOR_DOS_CXX g++ g++)
  vantor_require_program(VANTOR_DOS_AS binutils as)
  vantor_require_program(VANTOR_DOS_LD binutils ld.bfd ld)
endif()

if(VANTOR_TESTS)
  vantor_require_package(GTest "libgtest-dev and libgmock-dev")
  vantor_require_package(benchmark libbenchmark-dev)
endif()
