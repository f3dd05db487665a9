# Cross build for x86_64 Windows with MinGW-w64 (posix threads); tests run under Wine.
#     cmake --preset windows-x86_64
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
