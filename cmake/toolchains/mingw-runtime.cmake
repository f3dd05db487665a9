# Copies the MinGW-w64 runtime DLLs the binaries import (libstdc++, libgcc, winpthread)
# into the runtime output folder, so that the folder runs as it is: under Wine, or
# copied to a Windows machine. Included right after project(TavikCan) by the MinGW
# toolchain files; the copy runs once the top-level CMakeLists.txt has chosen its
# output folder.
# The install rules (TavikCanInstall.cmake) put the same DLLs beside the installed binaries.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(TAVIKCAN_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
else()
    set(TAVIKCAN_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
endif()

function(tavikcan_copy_mingw_runtime)
    if(NOT MINGW OR NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
        return()
    endif()
    foreach(dll IN LISTS TAVIKCAN_MINGW_RUNTIME_DLLS)
        execute_process(
            COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
            OUTPUT_VARIABLE path
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "MinGW runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
        endif()
        file(COPY "${path}" DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL tavikcan_copy_mingw_runtime)
