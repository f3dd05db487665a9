# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of every package, before
# they are packed: stripped as Debian's own packages are (dh_strip), since the build may
# well be a RelWithDebInfo one, whose debug sections would be most of the packages.
#   programs           the symbol table and debug sections go; .comment and .note too
#   shared libraries   as programs, but the dynamic symbols (what a host binds) stay
#   static libraries   the debug sections go; the symbols stay (a consumer links them)
if(NOT CPACK_TAVIKCAN_STRIP OR NOT CPACK_TEMPORARY_DIRECTORY)
    message(FATAL_ERROR "strip-staged-files.cmake: run by cpack, with CPACK_TAVIKCAN_STRIP set")
endif()

function(_tavikcan_strip file)
    execute_process(COMMAND "${CPACK_TAVIKCAN_STRIP}" ${ARGN} "${file}"
        RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip ${ARGN} ${file}: ${error}")
    endif()
endfunction()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    if(file MATCHES "\\.a$")
        _tavikcan_strip("${file}" --strip-debug --remove-section=.comment
            --remove-section=.note --enable-deterministic-archives)
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")  # "\x7fELF"
        continue()
    endif()
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
        _tavikcan_strip("${file}" --strip-unneeded --remove-section=.comment --remove-section=.note)
    else()
        _tavikcan_strip("${file}" --remove-section=.comment --remove-section=.note)
    endif()
endforeach()
