# Copies the MinGW-w64 runtime DLLs the binaries import (libstdc++, libgcc, winpthread)
# into the runtime output folder, so that the folder runs as it is: under Wine, or
# copied to a Windows machine. Included right after project(TavikCan) by the MinGW
# toolchain files; the copy runs once the top-level CMakeLists.txt has chosen its
# output folder.
function(tavikcan_copy_mingw_runtime)
    if(NOT MINGW OR NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
        return()
    endif()
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
        set(libgcc libgcc_s_dw2-1.dll)
    else()
        set(libgcc libgcc_s_seh-1.dll)
    endif()
    foreach(dll IN ITEMS libstdc++-6.dll ${libgcc} libwinpthread-1.dll)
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
