# Reads every include of platform/host and refuses one that points the
# wrong way.  The build's include roots already keep a layer from naming a
# header it may not see; this also catches what the roots cannot: a path
# that climbs out of its folder ("../"), and a header found by its place
# beside the including file.
#
#   cmake -DPROJECT_DIR=<source tree> -P host_layers.cmake
#
# Each layer's root, and the roots it must not include from:
#   model  nothing above it, and nothing of the program (src/), the modem
#          or the tools but the exit codes every program shares
#   io     neither seams, top nor the program
#   seams  neither io nor top
#   top    not the program: it learns of the run through seams/program_run.h
# Inside the model its folders stand in order, each on those before it:
#   devices  the hardware, which knows no firmware
#   bios     the firmware on the devices
#   machine  the machine's settings and its assembly: the devices, then the BIOS
#   dos      DOS, on the machine as it was set up
cmake_minimum_required(VERSION 3.25)
if(NOT PROJECT_DIR)
  message(FATAL_ERROR "host_layers.cmake needs -DPROJECT_DIR=<source tree>")
endif()
set(host ${PROJECT_DIR}/platform/host)
set(root_model ${host}/model)
set(root_io ${host}/io)
set(root_seams ${host}/seams)
set(root_top ${host}/top)
set(root_src ${PROJECT_DIR}/src)
set(root_modem ${PROJECT_DIR}/modem)
set(root_tools ${PROJECT_DIR}/tools)
set(roots model io seams top src modem tools)

set(forbidden_model io seams top src modem tools)
set(forbidden_io seams top src)
set(forbidden_seams io top)
set(forbidden_top src)
set(model_order devices bios machine dos)

# Sets `out` to "model/<folder of included>, which model/<folder of file>"
# when the included header's folder stands above the file's in model_order,
# else to "".
function(model_folder_above file included out)
  file(RELATIVE_PATH inside ${root_model} ${file})
  string(REGEX REPLACE "/.*$" "" own "${inside}")
  string(REGEX REPLACE "/.*$" "" theirs "${included}")
  list(FIND model_order ${own} own_at)
  list(FIND model_order ${theirs} theirs_at)
  if(own_at GREATER_EQUAL 0 AND theirs_at GREATER own_at)
    set(${out} "model/${theirs}, which model/${own}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(faults "")
foreach(layer model io seams top)
  file(GLOB_RECURSE files ${root_${layer}}/*.h ${root_${layer}}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH shown ${PROJECT_DIR} ${file})
    foreach(line ${lines})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND faults "${shown}: \"${included}\" climbs out of its folder")
        continue()
      endif()
      if(included STREQUAL "common/exit_codes.h")
        continue()
      endif()
      foreach(root ${roots})
        if(EXISTS ${root_${root}}/${included})
          if(root IN_LIST forbidden_${layer})
            list(APPEND faults "${shown}: \"${included}\" is in ${root}, which ${layer} must not include")
          elseif(layer STREQUAL "model" AND root STREQUAL "model")
            model_folder_above(${file} ${included} above)
            if(above)
              list(APPEND faults "${shown}: \"${included}\" is in ${above} must not include")
            endif()
          endif()
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that point the wrong way:\n  ${text}")
endif()
