# Cross build for i686 Windows with MinGW-w64 (posix threads); tests run under Wine.
#     cmake --preset windows-i686
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
