# Manual pages and bash completion of the programs (tavikcan, tavikcan-sim), both from the
# CLI11 definitions that make their --help: the build runs each program to write its page
# (`PROGRAM __manual-page DATE`), and the completion script asks the program it completes
# (`PROGRAM __complete WORD...`, tavikcan/cli/hidden_commands.h). Included at the end of
# the top-level CMakeLists.txt, once the programs exist.
#
#   <build>/share/man/man1/PROGRAM.1(.gz)            -> <prefix>/share/man/man1
#   <build>/share/bash-completion/completions/PROGRAM -> where bash-completion looks
#
# Both are in the install component "tools" (the package of the programs). Linux and
# other native Unix builds only: a cross build cannot run its programs, and
# Windows has neither man nor bash-completion.
if(CMAKE_CROSSCOMPILING OR WIN32)
    return()
endif()

# The page's date: the day of the configure, or SOURCE_DATE_EPOCH's for a reproducible
# build (string(TIMESTAMP) takes it).
string(TIMESTAMP TAVIKCAN_MANUAL_DATE "%Y-%m-%d" UTC)

# Where bash-completion looks, below the install prefix: its pkg-config file's
# completionsdir taken relative to its datadir (Debian: share/bash-completion/completions).
set(TAVIKCAN_COMPLETIONS_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_get_variable(tavikcan_completions bash-completion completionsdir)
    pkg_get_variable(tavikcan_completions_data bash-completion datadir)
    if(tavikcan_completions AND tavikcan_completions_data)
        string(LENGTH "${tavikcan_completions_data}/" tavikcan_data_length)
        string(SUBSTRING "${tavikcan_completions}" 0 ${tavikcan_data_length} tavikcan_head)
        if(tavikcan_head STREQUAL "${tavikcan_completions_data}/")
            string(SUBSTRING "${tavikcan_completions}" ${tavikcan_data_length} -1 tavikcan_tail)
            set(TAVIKCAN_COMPLETIONS_DIR "${CMAKE_INSTALL_DATADIR}/${tavikcan_tail}")
        endif()
    endif()
endif()

find_program(TAVIKCAN_GZIP_PROGRAM gzip)
mark_as_advanced(TAVIKCAN_GZIP_PROGRAM)

set(tavikcan_manual_pages)
foreach(program_target IN ITEMS tavikcan-tool tavikcan-sim)
    if(NOT TARGET ${program_target})
        continue()
    endif()
    get_target_property(program ${program_target} OUTPUT_NAME)
    if(NOT program)
        set(program ${program_target})
    endif()
    set(page "${PROJECT_BINARY_DIR}/share/man/man1/${program}.1")
    add_custom_command(OUTPUT "${page}"
        COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${page}" "-DPROGRAM=$<TARGET_FILE:${program_target}>"
                "-DARGUMENTS=__manual-page;${TAVIKCAN_MANUAL_DATE}"
                -P "${PROJECT_SOURCE_DIR}/cmake/TavikCanRunToFile.cmake"
        DEPENDS ${program_target} "${PROJECT_SOURCE_DIR}/cmake/TavikCanRunToFile.cmake"
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
    list(APPEND tavikcan_manual_pages "${page}")
    # Installed compressed, as Debian keeps manual pages (gzip -9n: no name, no time
    # stamp, so that the same page gives the same file); man reads either.
    if(TAVIKCAN_GZIP_PROGRAM)
        add_custom_command(OUTPUT "${page}.gz"
            COMMAND "${TAVIKCAN_GZIP_PROGRAM}" -9 -n -f -k "${page}"
            DEPENDS "${page}"
            COMMENT "Compressing the manual page of ${program}"
            VERBATIM)
        list(APPEND tavikcan_manual_pages "${page}.gz")
        install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
    else()
        install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
    endif()

    # The completion function's name: "_" and the program's name as a shell name.
    string(MAKE_C_IDENTIFIER "_${program}" TAVIKCAN_COMPLETION_FUNCTION)
    set(TAVIKCAN_COMPLETED_PROGRAM "${program}")
    set(script "${PROJECT_BINARY_DIR}/share/bash-completion/completions/${program}")
    configure_file("${PROJECT_SOURCE_DIR}/common/cli/bash_completion.in" "${script}" @ONLY)
    install(FILES "${script}" DESTINATION "${TAVIKCAN_COMPLETIONS_DIR}" COMPONENT tools)
endforeach()
if(tavikcan_manual_pages)
    add_custom_target(tavikcan-manual-pages ALL DEPENDS ${tavikcan_manual_pages})
endif()
