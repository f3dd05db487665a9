# Shared part of the MinGW-w64 toolchain files; they set TOOLCHAIN_PREFIX and
# CMAKE_SYSTEM_PROCESSOR, then include this file.
#
# The posix threading variant is named explicitly: the win32 variant has no
# std::thread or std::mutex with g++ 12, and installing it repoints the unsuffixed
# compiler names.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

# Libraries, headers and packages come from the MinGW sysroot only, never from the
# host; programs (code generators and the like) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One C++ runtime for the whole process: the library's interface hands exceptions,
# std::string and std::function across DLL boundaries. With a static libgcc every
# module has an unwinder of its own, and on i686 (DWARF-2 unwinding) an exception
# thrown in tavikcan.dll then never reaches a catch in the program: it terminates.
# So every module links libstdc++, libgcc and winpthread as DLLs, and the project
# copies those three beside its binaries (mingw-runtime.cmake).
set(CMAKE_PROJECT_TavikCan_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/mingw-runtime.cmake")

# Test discovery and ctest run the Windows programs through Wine when it is there.
find_program(WINE_EXECUTABLE NAMES wine)
if(WINE_EXECUTABLE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_EXECUTABLE}")
endif()
