# Install rules: the library, its headers, an exported CMake package
# (find_package(TavikCan CONFIG) gives TavikCan::tavikcan) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS tavikcan EXPORT TavikCanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/tavikcan"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_BINARY_DIR}/include/tavikcan/version.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavikcan)

set(TAVIKCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavikCan)
install(EXPORT TavikCanTargets
    NAMESPACE TavikCan::
    DESTINATION ${TAVIKCAN_CMAKE_DIR})
configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/TavikCanConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/TavikCanConfig.cmake"
    INSTALL_DESTINATION ${TAVIKCAN_CMAKE_DIR})
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/TavikCanConfigVersion.cmake"
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/TavikCanConfig.cmake"
    "${PROJECT_BINARY_DIR}/TavikCanConfigVersion.cmake"
    DESTINATION ${TAVIKCAN_CMAKE_DIR})

if(TAVIKCAN_BUILD_SHARED)
    set(TAVIKCAN_PC_CFLAGS "")
else()
    set(TAVIKCAN_PC_CFLAGS "-DTAVIKCAN_STATIC")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/tavikcan.pc.in"
               "${PROJECT_BINARY_DIR}/tavikcan.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tavikcan.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
