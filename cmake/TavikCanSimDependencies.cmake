# tavikcan_sim_dependency_code(<out-var> <target>...): the code that lets a consumer of
# an installed, static library of the package (the simulator, the master library, the
# EDS reader they share) link what the library links. An installed static library
# carries its link dependencies only as names: each imported target among them must
# exist in the consumer's project before the library's targets file is loaded.
#
# The code appends a sentence on each dependency it cannot provide to the list
# _tavikcan_missing; TavikCanConfig.cmake then reports the component that asked for the
# library as not found.

# Every imported target of the build, from every directory (they are visible only below
# the directory that made them, so their names come from the directory properties).
function(_tavikcan_imported_targets out dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY IMPORTED_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        _tavikcan_imported_targets(sub_targets "${sub}")
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavikcan_sim_dependency_code out)
    set(exported ${ARGN})
    set(items "")
    foreach(target IN LISTS exported)
        get_target_property(direct ${target} LINK_LIBRARIES)
        get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
        foreach(item IN LISTS direct interface)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(item AND NOT item MATCHES "-NOTFOUND$")
                list(APPEND items "${item}")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES items)
    _tavikcan_imported_targets(imported "${PROJECT_SOURCE_DIR}")

    set(code "")
    foreach(item IN LISTS items)
        if(item IN_LIST exported OR item MATCHES "^TavikCan::" OR
           (TARGET "${item}" AND NOT item IN_LIST imported AND NOT item MATCHES "::"))
            # Our own targets: in this export set or in TavikCanTargets.cmake.
            continue()
        elseif(item STREQUAL "Threads::Threads")
            string(APPEND code [=[
if(NOT TARGET Threads::Threads)
    find_package(Threads QUIET)
    if(NOT TARGET Threads::Threads)
        list(APPEND _tavikcan_missing "needs Threads::Threads, the system's thread library, which is not found")
    endif()
endif()
]=])
        # --- network file: yaml-cpp (the master library's network file reader), found
        # through its CMake package as at build time; 0.7 names its target yaml-cpp, 0.8
        # yaml-cpp::yaml-cpp.
        elseif(item STREQUAL "yaml-cpp" OR item STREQUAL "yaml-cpp::yaml-cpp")
            string(APPEND code "
# ${item}: yaml-cpp's CMake package, as at build time.
if(NOT TARGET ${item})
    find_package(yaml-cpp CONFIG QUIET)
    if(NOT TARGET ${item})
        list(APPEND _tavikcan_missing \"needs yaml-cpp, whose CMake package is not found (install the development files of yaml-cpp; Debian: libyaml-cpp-dev)\")
    endif()
endif()
")
        # --- end network file
        elseif(item MATCHES "^PkgConfig::(.+)$")
            # Found through pkg-config at build time: found the same way again.
            set(prefix "${CMAKE_MATCH_1}")
            set(module "$CACHE{${prefix}_MODULE_NAME}")
            if(NOT module)
                message(FATAL_ERROR "TavikCanInstall: ${item} is linked by an installed library, "
                                    "but the pkg-config module behind it is unknown")
            endif()
            string(APPEND code "
# ${item}: the pkg-config module \"${module}\", as at build time.
if(NOT TARGET ${item})
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(${prefix} QUIET IMPORTED_TARGET \"${module}\")
    endif()
    if(NOT TARGET ${item})
        list(APPEND _tavikcan_missing \"needs the pkg-config module '${module}', which pkg-config does not find (install pkg-config and the development files of ${module})\")
    endif()
endif()
")
        elseif(item IN_LIST imported OR item MATCHES "::")
            # Found some other way (a cross build's find_library, say): the consumer's
            # project has to provide the same target.
            message(AUTHOR_WARNING "TavikCanInstall: an installed static library links the "
                    "imported target ${item}; a consumer has to define it before "
                    "find_package(TavikCan COMPONENTS ...)")
            string(APPEND code "
if(NOT TARGET ${item})
    list(APPEND _tavikcan_missing \"needs the imported target ${item}: define it before find_package(TavikCan)\")
endif()
")
        endif()
        # Anything else is a plain library name (ws2_32, say) that the linker finds.
    endforeach()
    set(${out} "${code}" PARENT_SCOPE)
endfunction()
