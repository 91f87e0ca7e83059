# The host vantor program and the console devices' binding.
# (Included from platform/host/CMakeLists.txt, which owns vantor_pc.)

# machine_reset resets the console devices through a hook that an object
# file registers before main.  Nothing refers to that file by name, so it
# cannot come from the vantor_pc archive: its object is handed to every
# consumer of vantor_pc instead.  (The same file also lands in the archive
# through the folder's glob, where the linker never takes it.)
add_library(vantor_pc_console_binding OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/console_devices_binding.cpp)
target_include_directories(vantor_pc_console_binding PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vantor_pc INTERFACE $<TARGET_OBJECTS:vantor_pc_console_binding>)
add_dependencies(vantor_pc vantor_pc_console_binding)

# The program, the model and the built-in modem for VANTOR_LINE=modem
# (vantor_modem is defined in modem/, which is configured after this file).
add_executable(vantor ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(vantor PRIVATE vantor_program vantor_pc_program_glue vantor_modem vantor_pc)
