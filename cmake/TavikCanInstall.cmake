# The installed tree, all in one place. Included at the end of the top-level
# CMakeLists.txt, once every target exists:
#
#   bin/                        tavikcan, tavikcan-sim        RUNPATH $ORIGIN/../<libdir>
#                               (Windows: also the DLLs and the MinGW runtime)
#   <libdir>/                   libtavikcan.so*, libTavikCANOpen.so (RUNPATH $ORIGIN),
#                               libtavikcan_sim.a, libtavikcan_master.a and the static
#                               libraries they link (EDS reader, sockets, number rule)
#   <libdir>/cmake/TavikCan/    find_package(TavikCan CONFIG [COMPONENTS sim master])
#   <libdir>/pkgconfig/         tavikcan.pc (prefix taken from the file's own place)
#   include/tavikcan/           the library's headers, open_driver/results.h, sim/,
#                               master/ and eds/ (the EDS model of the master API)
#   share/tavikcan/eds/         the simulator's sample EDS files
#   share/tavikcan/networks/    the example network file of those EDS files
#   share/doc/TavikCan/         the READMEs
#
# Nothing in the tree names the prefix it was installed to, so the tree may be moved.
#
# --- Debian packages: every install() below names the install COMPONENT its files
# belong to, one Debian package each (cmake/TavikCanDebianPackages.cmake):
#   runtime      the shared library itself (libtavikcan.so.N*, on Windows the DLL)
#   development  headers, the libtavikcan.so link, static libraries, CMake package, .pc
#   driver       the open driver
#   tools        the programs, their data and the documentation (also the default of
#                install() calls that name none: CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)
# A plain `cmake --install` installs them all.
# --- end Debian packages
#
# The open driver sits beside libtavikcan rather than in bin/: for a bare name the
# library's Load() looks beside the executable, then beside libtavikcan itself, then
# lets the dynamic loader search (which, for a dlopen from within libtavikcan.so, also
# takes libtavikcan's RUNPATH $ORIGIN). So every host that links the installed
# libtavikcan.so finds the driver by its default name, wherever the host itself lives.
# On Windows the DLLs go to bin/, beside the programs, where LoadLibrary looks.
include(CMakePackageConfigHelpers)

set(TAVIKCAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavikCan)

# ---- RUNPATH ---------------------------------------------------------------------------
# ELF only. Build-tree programs keep CMake's build RPATH (everything lies in bin/ there);
# the install step rewrites it to these relative ones. Install directories given as
# absolute paths give an absolute RUNPATH: such a tree cannot move.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(tavikcan_program_runpath "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
    file(RELATIVE_PATH tavikcan_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}"
         "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(tavikcan_program_runpath "$ORIGIN/${tavikcan_bin_to_lib}")
endif()
function(tavikcan_install_runpath target)
    if(WIN32 OR APPLE OR NOT TARGET ${target})
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${tavikcan_program_runpath}")
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        # The same in the build tree: a library without a build RPATH would get one of
        # colons as room for the install step, and empty entries mean the current
        # directory to the loader.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_RPATH "$ORIGIN")
    endif()
endfunction()

# ---- The library ----------------------------------------------------------------------
tavikcan_install_runpath(tavikcan)
install(TARGETS tavikcan EXPORT TavikCanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The master library's headers live beside the library's in the source tree, but come
# with the master component only.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/tavikcan"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development
    FILES_MATCHING PATTERN "*.h"
    PATTERN "master" EXCLUDE)
install(FILES "${PROJECT_BINARY_DIR}/include/tavikcan/version.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavikcan COMPONENT development)

# ---- The open driver ------------------------------------------------------------------
# Loaded by name, never linked: it is not part of the CMake package.
if(TARGET TavikCANOpen)
    tavikcan_install_runpath(TavikCANOpen)
    install(TARGETS TavikCANOpen
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT driver
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT driver
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/drivers/open/include/tavikcan"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
        FILES_MATCHING PATTERN "*.h")
endif()

# ---- The EDS reader: a static library the sim and master components share ---------------
# In an export set of its own (TavikCan::eds), loaded by whichever component needs it
# first: a target may be defined by one targets file only. Its headers are installed
# with the master component, whose API takes the EDS model.
include(TavikCanSimDependencies)
set(TAVIKCAN_EDS_INSTALLED OFF)
if(TARGET tavikcan_eds AND (TARGET tavikcan_sim OR TARGET tavikcan_master))
    set(TAVIKCAN_EDS_INSTALLED ON)
    set_target_properties(tavikcan_eds PROPERTIES EXPORT_NAME eds)
    target_include_directories(tavikcan_eds INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
    install(TARGETS tavikcan_eds EXPORT TavikCanEdsTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT TavikCanEdsTargets
        NAMESPACE TavikCan::
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
    tavikcan_sim_dependency_code(TAVIKCAN_EDS_DEPENDENCIES tavikcan_eds)
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/TavikCanEdsDependencies.cmake"
        CONTENT "# Written by cmake/TavikCanInstall.cmake: what the static EDS reader links.
@TAVIKCAN_EDS_DEPENDENCIES@" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/TavikCanEdsDependencies.cmake"
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
endif()

# ---- The simulator: program, component "sim", sample EDS files -------------------------
if(TARGET tavikcan-sim)
    tavikcan_install_runpath(tavikcan-sim)
    install(TARGETS tavikcan-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
set(TAVIKCAN_SIM_INSTALLED OFF)
if(TARGET tavikcan_sim)
    set(TAVIKCAN_SIM_INSTALLED ON)
    set_target_properties(tavikcan_sim PROPERTIES EXPORT_NAME sim)
    # A static library takes its own static dependencies into the export set.
    # The EDS reader it links is in its own export set (above).
    set(tavikcan_sim_targets tavikcan_sim)
    if(TARGET tavikcan_net)
        # The socket layer it shares with the open driver: TavikCan::net.
        get_target_property(tavikcan_net_export_name tavikcan_net EXPORT_NAME)
        if(NOT tavikcan_net_export_name)
            set_target_properties(tavikcan_net PROPERTIES EXPORT_NAME net)
        endif()
        list(APPEND tavikcan_sim_targets tavikcan_net)
    endif()
    install(TARGETS ${tavikcan_sim_targets} EXPORT TavikCanSimTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/sim/include/tavikcan"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
        FILES_MATCHING PATTERN "*.h")
    install(EXPORT TavikCanSimTargets
        NAMESPACE TavikCan::
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
    tavikcan_sim_dependency_code(TAVIKCAN_SIM_DEPENDENCIES ${tavikcan_sim_targets})
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/TavikCanSimDependencies.cmake"
        CONTENT "# Written by cmake/TavikCanInstall.cmake: what the static simulator library links.
@TAVIKCAN_SIM_DEPENDENCIES@" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/TavikCanSimDependencies.cmake"
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
endif()
if(EXISTS "${PROJECT_SOURCE_DIR}/sim/eds" AND (TARGET tavikcan_sim OR TARGET tavikcan-sim))
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/sim/eds/"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavikcan/eds COMPONENT tools
        FILES_MATCHING PATTERN "*.eds" PATTERN "*.dcf")
endif()
# --- network file: the example network of those EDS files, beside them (its
# `dcf_path: ../eds` finds them there).
if(EXISTS "${PROJECT_SOURCE_DIR}/sim/networks" AND (TARGET tavikcan_sim OR TARGET tavikcan-sim))
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/sim/networks/"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavikcan/networks COMPONENT tools
        FILES_MATCHING PATTERN "*.yml")
endif()
# --- end network file

# ---- The master library: component "master" ---------------------------------------------
# A static library like the simulator's: it takes its own static dependencies (the number
# rule of common/cli) into its export set, and the EDS reader from the set above.
set(TAVIKCAN_MASTER_INSTALLED OFF)
if(TARGET tavikcan_master)
    set(TAVIKCAN_MASTER_INSTALLED ON)
    set_target_properties(tavikcan_cli_numbers PROPERTIES EXPORT_NAME cli_numbers)
    install(TARGETS tavikcan_master tavikcan_cli_numbers EXPORT TavikCanMasterTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/tavikcan/master"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavikcan COMPONENT development
        FILES_MATCHING PATTERN "*.h")
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/common/eds/include/tavikcan/eds"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavikcan COMPONENT development
        FILES_MATCHING PATTERN "*.h")
    # The records of the open driver's optional exports, which master's headers name.
    install(FILES "${PROJECT_SOURCE_DIR}/drivers/open/include/tavikcan/open_driver/results.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavikcan/open_driver COMPONENT development)
    install(EXPORT TavikCanMasterTargets
        NAMESPACE TavikCan::
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
    tavikcan_sim_dependency_code(TAVIKCAN_MASTER_DEPENDENCIES tavikcan_master tavikcan_cli_numbers)
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/TavikCanMasterDependencies.cmake"
        CONTENT "# Written by cmake/TavikCanInstall.cmake: what the static master library links.
@TAVIKCAN_MASTER_DEPENDENCIES@" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/TavikCanMasterDependencies.cmake"
        DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
    install(FILES "${PROJECT_SOURCE_DIR}/master/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR}/master
        COMPONENT development)
endif()

# --- examples: the example hosts as a project of their own, built against this tree
# (examples/CMakeLists.txt), with the development files; each talks to a bridge through
# the open driver.
if(TARGET TavikCANOpen)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/"
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT development
        FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.dcf" PATTERN "CMakeLists.txt")
endif()
# --- end examples

# ---- The tool -------------------------------------------------------------------------
if(TARGET tavikcan-tool)
    tavikcan_install_runpath(tavikcan-tool)
    install(TARGETS tavikcan-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# ---- MinGW runtime --------------------------------------------------------------------
# Every module of a MinGW build imports libstdc++, libgcc and winpthread as DLLs (see
# cmake/toolchains/mingw-common.cmake); the copies that mingw-runtime.cmake puts beside
# the build's binaries go beside the installed ones.
if(MINGW AND CMAKE_RUNTIME_OUTPUT_DIRECTORY AND TAVIKCAN_MINGW_RUNTIME_DLLS)
    list(TRANSFORM TAVIKCAN_MINGW_RUNTIME_DLLS PREPEND "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/"
         OUTPUT_VARIABLE tavikcan_mingw_runtime_files)
    install(FILES ${tavikcan_mingw_runtime_files} DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
endif()

# ---- Documentation --------------------------------------------------------------------
# At the same relative places as in the source tree, so that the README's links work.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
# The markdown and the web page's screenshots that the README shows.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools
    FILES_MATCHING PATTERN "*.md" PATTERN "*.png"
    # docs/reference holds the reference's sources; what is installed of it is the
    # reference itself, html/ (cmake/TavikCanReference.cmake).
    PATTERN "reference" EXCLUDE)
# The EDS reader's README: the README and sim/README.md link to it.
install(FILES "${PROJECT_SOURCE_DIR}/common/eds/README.md"
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/common/eds COMPONENT tools)
# The trace files' README: the README links to it.
install(FILES "${PROJECT_SOURCE_DIR}/common/trace/README.md"
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/common/trace COMPONENT tools)
if(TARGET tavikcan_sim OR TARGET tavikcan-sim)
    install(FILES "${PROJECT_SOURCE_DIR}/sim/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR}/sim
        COMPONENT tools)
endif()
if(TARGET TavikCANOpen)
    install(FILES "${PROJECT_SOURCE_DIR}/drivers/open/README.md"
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/drivers/open COMPONENT driver)
endif()

# ---- CMake package --------------------------------------------------------------------
install(EXPORT TavikCanTargets
    NAMESPACE TavikCan::
    DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)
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
    DESTINATION ${TAVIKCAN_CMAKE_DIR} COMPONENT development)

# ---- pkg-config -----------------------------------------------------------------------
# The prefix is the .pc file's own folder (pkg-config's ${pcfiledir}) walked up to the
# install prefix, so that the flags follow the tree wherever it was installed or moved.
# A directory given as an absolute path stays absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(TAVIKCAN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH tavikcan_pc_to_prefix "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
         "${CMAKE_INSTALL_PREFIX}")
    string(REGEX REPLACE "/$" "" tavikcan_pc_to_prefix "${tavikcan_pc_to_prefix}")
    set(TAVIKCAN_PC_PREFIX "\${pcfiledir}/${tavikcan_pc_to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(TAVIKCAN_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(TAVIKCAN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
if(TAVIKCAN_BUILD_SHARED)
    set(TAVIKCAN_PC_CFLAGS "")
else()
    set(TAVIKCAN_PC_CFLAGS " -DTAVIKCAN_STATIC")
endif()
# What a static libtavikcan needs besides itself (pkg-config --static).
set(TAVIKCAN_PC_LIBS_PRIVATE "-pthread")
if(WIN32)
    string(APPEND TAVIKCAN_PC_LIBS_PRIVATE " -lversion")
elseif(CMAKE_DL_LIBS)
    string(APPEND TAVIKCAN_PC_LIBS_PRIVATE " -l${CMAKE_DL_LIBS}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/tavikcan.pc.in"
               "${PROJECT_BINARY_DIR}/tavikcan.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tavikcan.pc"
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
