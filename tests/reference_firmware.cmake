# The firmware the tests run on: always the reference firmware, whatever the
# programs carry.  Tests check bytes, offsets, CRCs and check values of the
# reference images, so a build with the user's own firmware
# (VANTOR_LOADER_HEX, VANTOR_CODE_HEX) builds the reference payload again
# for them, with a host vantor and a VANTOR.EXE that carry it.  A build
# that carries the reference firmware already uses its own programs.
#
# Sets, for the test areas:
#   vantor_test_payload       the payload library the tests link
#   VANTOR_TEST_PROGRAM       the host vantor target they run
#   VANTOR_TEST_EXE           the VANTOR.EXE file they run in DOSBox
#   VANTOR_TEST_DOS_TARGET    the target that builds it
#   VANTOR_TEST_PAYLOAD_CPP   the generated source of the test payload, and
#   VANTOR_TEST_PAYLOAD_TARGET  the target that generates it
# Every program that links vantor_program below tests/ carries
# vantor_test_payload (the directory's VANTOR_PAYLOAD, see src/).

if(NOT (VANTOR_LOADER_HEX OR VANTOR_CODE_HEX))
  add_library(vantor_test_payload ALIAS vantor_payload_data)
  set(VANTOR_TEST_PROGRAM vantor)
  set(VANTOR_TEST_EXE ${CMAKE_BINARY_DIR}/VANTOR.EXE)
  set(VANTOR_TEST_DOS_TARGET vantor_dos)
  set(VANTOR_TEST_PAYLOAD_CPP ${VANTOR_PAYLOAD_CPP})
  set(VANTOR_TEST_PAYLOAD_TARGET vantor_payload_generated)
  return()
endif()

set(VANTOR_TEST_PAYLOAD_CPP ${CMAKE_CURRENT_BINARY_DIR}/reference_payload/payload_image.cpp)
vantor_payload_generate(${VANTOR_TEST_PAYLOAD_CPP} ACCESS_CODE "${VANTOR_ACCESS_CODE}")
set(VANTOR_TEST_PAYLOAD_TARGET vantor_test_payload_generated)
add_custom_target(vantor_test_payload_generated DEPENDS ${VANTOR_TEST_PAYLOAD_CPP})
vantor_payload_library(vantor_test_payload ${VANTOR_TEST_PAYLOAD_CPP})
add_dependencies(vantor_test_payload vantor_test_payload_generated)

# The host vantor again, from the same sources, definitions and libraries;
# it names the firmware it carries as the reference one.
get_target_property(program_sources vantor SOURCES)
get_target_property(program_dir vantor SOURCE_DIR)
get_target_property(program_libraries vantor LINK_LIBRARIES)
get_target_property(program_definitions vantor COMPILE_DEFINITIONS)
list(FILTER program_definitions EXCLUDE REGEX "^VANTOR_FIRMWARE_SOURCE=")
list(APPEND program_definitions "VANTOR_FIRMWARE_SOURCE=\"the reference firmware (vantor-fw gen)\"")
set(absolute_sources)
foreach(source ${program_sources})
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${program_dir})
  list(APPEND absolute_sources ${source})
endforeach()
add_executable(vantor-reference ${absolute_sources})
# Its firmware in use is the reference one unless given at run time.
vantor_payload_carried_library(vantor_test_payload_carried ${VANTOR_TEST_PAYLOAD_CPP})
add_dependencies(vantor_test_payload_carried vantor_test_payload_generated)
vantor_host_payload(vantor_test_host_payload vantor_test_payload_carried)
set_target_properties(vantor-reference PROPERTIES VANTOR_PAYLOAD vantor_test_host_payload)
target_link_libraries(vantor-reference PRIVATE ${program_libraries})
if(program_definitions)
  target_compile_definitions(vantor-reference PRIVATE ${program_definitions})
endif()
set(VANTOR_TEST_PROGRAM vantor-reference)

if(VANTOR_BUILD_DOS)
  set(VANTOR_TEST_EXE ${CMAKE_CURRENT_BINARY_DIR}/reference/VANTOR.EXE)
  set(VANTOR_TEST_DOS_TARGET vantor_reference_dos)
  vantor_add_dos_executable(vantor_reference_dos FAST
    OUTPUT ${VANTOR_TEST_EXE}
    SOURCES ${VANTOR_DOS_PLATFORM_SOURCES} ${VANTOR_PROGRAM_SOURCES} ${VANTOR_TEST_PAYLOAD_CPP}
    DEPENDS vantor_test_payload_generated)
endif()
