# The DOS compiler and its flags, the platform layer's sources, and the
# check that every build (the sanitize and fuzz ones too, which make no
# VANTOR.EXE) compiles the program as for DOS.  Included by the top-level
# CMakeLists; platform/dos/CMakeLists.txt builds the executables from it.

find_program(VANTOR_DOS_CXX NAMES g++ REQUIRED
  DOC "GNU C++ compiler that targets 16-bit x86 with -m16")

set(dos_warning_flags -Wall -Wextra)
if(VANTOR_WERROR)
  list(APPEND dos_warning_flags -Werror)
endif()
set(VANTOR_DOS_CXX_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -nostdlib -std=c++17
  # Distribution defaults that would add code a 386 in real mode cannot
  # run or that needs a C library.
  -fno-stack-protector -fcf-protection=none
  ${dos_warning_flags}
  CACHE INTERNAL "")

# VANTOR.EXE itself is built for speed (see vantor_add_dos_executable's
# FAST): its UART handler and streaming loop run once for every byte sent,
# and -O2 inlines what -Os leaves as calls.  The helper programs and the
# stands keep -Os, which they need to fit their memory.
set(VANTOR_DOS_FAST_CXX_FLAGS -O2 CACHE INTERNAL "")

# Cache entries, so that vantor_add_dos_executable sees them from any
# directory that calls it.
set(VANTOR_DOS_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

# The platform layer, shared by every DOS executable.  startup.S comes
# first: it holds the entry point.
set(VANTOR_DOS_PLATFORM_SOURCES
  ${VANTOR_DOS_DIR}/startup.S
  ${VANTOR_DOS_DIR}/interrupt_entry.S
  ${VANTOR_DOS_DIR}/real_mode_call.S
  ${VANTOR_DOS_DIR}/program_entry.cpp
  ${VANTOR_DOS_DIR}/command_tail.cpp
  ${VANTOR_DOS_DIR}/hw_dos.cpp
  ${VANTOR_DOS_DIR}/console_dos.cpp
  ${VANTOR_DOS_DIR}/screen_bios.cpp
  ${VANTOR_DOS_DIR}/text_reader.cpp
  ${VANTOR_DOS_DIR}/text_file_dos.cpp
  ${VANTOR_DOS_DIR}/bios_ticks.cpp
  ${VANTOR_DOS_DIR}/machine_bios.cpp
  ${VANTOR_DOS_DIR}/time_dos.cpp
  ${VANTOR_DOS_DIR}/payload_read_dos.cpp
  ${VANTOR_DOS_DIR}/runtime_support.cpp
  CACHE INTERNAL "")

# vantor_add_dos_syntax_check(<target> SOURCES <files...>)
#
# A target in the default build that runs `g++ -m16 -ffreestanding
# -fsyntax-only` with the DOS flags over each C++ file: what does not
# compile for DOS fails the build, whichever preset it is.
function(vantor_add_dos_syntax_check target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(stamp_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamps)
  set(stamps)
  foreach(source ${arg_SOURCES})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${relative} name)
    set(stamp ${stamp_dir}/${name}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stamp_dir}
      COMMAND ${VANTOR_DOS_CXX} ${VANTOR_DOS_CXX_FLAGS}
              -I${PROJECT_SOURCE_DIR}/src -I${VANTOR_DOS_DIR}
              -fsyntax-only -MD -MF ${stamp}.d -MT ${stamp} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source}
      DEPFILE ${stamp}.d
      COMMENT "Checking ${relative} for DOS"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${stamps})
endfunction()
