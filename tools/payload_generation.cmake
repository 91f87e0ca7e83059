# vantor_payload_generate(<out_cpp> [LOADER <hex>] [CODE <hex>] [ACCESS_CODE <text>]
#                         [BLOCK_LENGTH <bytes>])
#
# Adds the build rule that writes <out_cpp>, the C++ source of the carried
# images: `vantor-fw pack` of the LOADER and CODE firmware files, or, when
# both are left out, of the reference firmware that `vantor-fw gen` writes
# beside <out_cpp>.  Naming only one of the two is an error.  BLOCK_LENGTH
# is the largest code block (vantor-fw pack --block-length).
function(vantor_payload_generate out_cpp)
  cmake_parse_arguments(PAYLOAD "" "LOADER;CODE;ACCESS_CODE;BLOCK_LENGTH" "" ${ARGN})
  get_filename_component(out_dir "${out_cpp}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  # Without one, vantor-fw pack uses the reference firmware's code.
  set(access_code_option "")
  if(PAYLOAD_ACCESS_CODE)
    set(access_code_option --access-code "${PAYLOAD_ACCESS_CODE}")
  endif()
  set(block_length_option "")
  if(PAYLOAD_BLOCK_LENGTH)
    set(block_length_option --block-length ${PAYLOAD_BLOCK_LENGTH})
  endif()

  if(NOT PAYLOAD_LOADER AND NOT PAYLOAD_CODE)
    set(PAYLOAD_LOADER "${out_dir}/reference_loader.hex")
    set(PAYLOAD_CODE "${out_dir}/reference_code.hex")
    add_custom_command(
      OUTPUT "${PAYLOAD_LOADER}" "${PAYLOAD_CODE}"
      COMMAND vantor-fw gen --loader-out "${PAYLOAD_LOADER}" --code-out "${PAYLOAD_CODE}"
      DEPENDS vantor-fw
      COMMENT "Writing the reference firmware"
      VERBATIM)
  elseif(NOT PAYLOAD_LOADER OR NOT PAYLOAD_CODE)
    message(FATAL_ERROR "A firmware needs both a loader and a code file "
                        "(loader: '${PAYLOAD_LOADER}', code: '${PAYLOAD_CODE}')")
  else()
    foreach(file IN ITEMS "${PAYLOAD_LOADER}" "${PAYLOAD_CODE}")
      if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "Firmware file '${file}' does not exist")
      endif()
    endforeach()
  endif()

  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND vantor-fw pack --loader "${PAYLOAD_LOADER}" --code "${PAYLOAD_CODE}"
            ${access_code_option} ${block_length_option} --out "${out_cpp}"
    DEPENDS vantor-fw "${PAYLOAD_LOADER}" "${PAYLOAD_CODE}"
    COMMENT "Packing the firmware into ${out_cpp}"
    VERBATIM)
endfunction()

# vantor_payload_library(<name> <cpp>): the generated source as a static
# library, compiled under the program's rules.
function(vantor_payload_library name cpp)
  add_library(${name} STATIC "${cpp}")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  set_target_properties(${name} PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# vantor_payload_carried_library(<name> <cpp>): the generated source as a
# static library whose payload names carry the prefix "carried_", for a
# host program that puts its own storage behind the program's names and
# fills it with these images or with others given at run time
# (platform/host: vantor_host_payload).
function(vantor_payload_carried_library name cpp)
  vantor_payload_library(${name} "${cpp}")
  target_compile_definitions(${name} PRIVATE VANTOR_PAYLOAD_PREFIX=carried_)
endfunction()
