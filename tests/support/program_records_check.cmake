# Holds reset_program_records (program_records.cpp) against the program
# itself: every object in the writable data of the program's library
# (.data and .bss, what the program can change) must be named there once
# as RECORD(name). AddressSanitizer adds one writable byte per global of its
# own (__odr_asan.NAME, its one-definition check); those are the tool's, not
# the program's, and are left out.
#
#   cmake -DOBJDUMP=objdump -DLIBRARY=libvantor_program.a -DRESET_SOURCE=program_records.cpp -P ...
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -t ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -t ${LIBRARY} failed")
endif()
file(READ ${RESET_SOURCE} reset)
string(REPLACE "\n" ";" rows "${table}")
set(missing "")
set(found 0)
foreach(row ${rows})
  if(row MATCHES " O \\.(data|bss)[ \t]+[0-9a-fA-F]+[ \t]+(.+)$")
    set(name ${CMAKE_MATCH_2})
    if(name MATCHES "^_*(odr_)?asan")
      continue()
    endif()
    math(EXPR found "${found} + 1")
    string(FIND "${reset}" "RECORD(${name})" at)
    if(at EQUAL -1)
      list(APPEND missing ${name})
    endif()
  endif()
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "no writable data read from ${LIBRARY}: the check sees nothing")
endif()
if(missing)
  list(JOIN missing ", " text)
  message(FATAL_ERROR "records the program writes that reset_program_records does not put back: ${text}")
endif()
