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
