# cmake -DROOT=<source tree> -P check_layers.cmake
#
# Each layer uses only those below it (docs: DESIGN, "Layers"): common/ serves everyone and
# knows no simulator, master library or front end; the client library knows none of them
# either; the master library knows no simulator and no front end: of common/cli it takes
# only the number rule (TavikCan::cli_numbers), never the command line, and its public
# headers nothing of common/cli at all. A source or CMake file
# that reaches upwards fails this check with the file, the line and what it names.
if(NOT ROOT)
    message(FATAL_ERROR "check_layers.cmake: pass -DROOT=<source tree>")
endif()

# "<folder>@<regex of what its sources must not include>@<regex of what its CMake files
# must not link>" (empty: not checked)
set(rules
    "common@tavikcan/(sim|sim_cli|master)/@tavikcan_(sim|sim_cli|master)([^a-z_]|$)|TavikCan::(sim|sim_cli|master)([^a-z_]|$)"
    "src@tavikcan/(sim|sim_cli|master|cli|eds)/@tavikcan_(sim|sim_cli|master|cli)([^a-z_]|$)|TavikCan::(sim|sim_cli|master|cli)([^a-z_]|$)"
    "include/tavikcan/core@tavikcan/(sim|sim_cli|master|cli)/@"
    "master@tavikcan/(sim|sim_cli)/|tavikcan/cli/(command_line|options|interrupt|messages)@tavikcan_(sim|sim_cli|cli)([^a-z_]|$)|TavikCan::(sim|sim_cli|cli)([^a-z_]|$)"
    "include/tavikcan/master@tavikcan/(sim|sim_cli|cli)/@")

set(faults "")
foreach(rule IN LISTS rules)
    string(REGEX MATCH "^([^@]*)@([^@]*)@(.*)$" matched "${rule}")
    set(folder "${CMAKE_MATCH_1}")
    set(include_pattern "${CMAKE_MATCH_2}")
    set(link_pattern "${CMAKE_MATCH_3}")
    if(NOT IS_DIRECTORY "${ROOT}/${folder}")
        continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            if(line MATCHES "[<\"](${include_pattern})")
                string(APPEND faults "\n  ${source}: ${line}")
            endif()
        endforeach()
    endforeach()
    if(link_pattern)
        file(GLOB_RECURSE cmake_files RELATIVE "${ROOT}" "${ROOT}/${folder}/CMakeLists.txt"
             "${ROOT}/${folder}/*.cmake")
        foreach(cmake_file IN LISTS cmake_files)
            file(STRINGS "${ROOT}/${cmake_file}" lines)
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "#.*$" "" code "${line}")
                if(code MATCHES "(${link_pattern})")
                    string(APPEND faults "\n  ${cmake_file}: ${line}")
                endif()
            endforeach()
        endforeach()
    endif()
endforeach()

if(faults)
    message(FATAL_ERROR "a layer uses one above it:${faults}")
endif()
message(STATUS "layers: every folder uses only the layers below it")
