# Debian packages of the installed tree, made by CPack: `cpack -G DEB` in a build folder
# (scripts/debian-packages.sh configures a build for /usr and runs cpack there). One
# package per install component of cmake/TavikCanInstall.cmake:
#
#   libtavikcan<N>        runtime      the shared library (N: its SOVERSION)
#   libtavikcan-dev       development  headers, the libtavikcan.so link, the static
#                                      libraries, the CMake package, the pkg-config file
#   tavikcan-open-driver  driver       the open driver, libTavikCANOpen.so
#   tavikcan-tools        tools        tavikcan, tavikcan-sim, the sample EDS files, the
#                                      example network, the documentation
#
# The open driver has a package of its own rather than coming with the tools: a host
# program that links the library loads it by default, and should not need the tool and
# the simulator (and their libraries) for it; nor should it sit in libtavikcan<N>, which
# would then clash with a libtavikcan<N+1> installed beside it.
#
# Native packages: the version is PROJECT_VERSION without a Debian revision, since the
# packaging is the project's own and not a separate Debian source package. What the
# programs and libraries link from the system is computed: dpkg-shlibdeps for the
# shared objects, the owners of the development files for the static libraries of
# libtavikcan-dev (below). Between our own packages the versions are exact.
#
# Included at the end of the top-level CMakeLists.txt, after TavikCanInstall. Linux
# native builds only: Windows and cross builds make no Debian packages.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
    return()
endif()
if(NOT TARGET tavikcan)
    return()
endif()
get_target_property(tavikcan_deb_library_type tavikcan TYPE)
if(NOT tavikcan_deb_library_type STREQUAL "SHARED_LIBRARY")
    message(STATUS "Debian packages: none (they need the shared library, TAVIKCAN_BUILD_SHARED=ON)")
    return()
endif()

set(TAVIKCAN_DEB_MAINTAINER "TavikCan developers <tavikcan@example.org>" CACHE STRING
    "Maintainer field of the Debian packages, \"Name <mail address>\"")
if(NOT TAVIKCAN_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "TAVIKCAN_DEB_MAINTAINER is \"${TAVIKCAN_DEB_MAINTAINER}\": "
                        "it has to read \"Name <mail address>\"")
endif()

get_target_property(tavikcan_deb_soversion tavikcan SOVERSION)
set(tavikcan_deb_version "${PROJECT_VERSION}")
set(tavikcan_deb_runtime "libtavikcan${tavikcan_deb_soversion}")
set(tavikcan_deb_development "libtavikcan-dev")
set(tavikcan_deb_driver "tavikcan-open-driver")
set(tavikcan_deb_tools "tavikcan-tools")

# ---- What libtavikcan-dev needs from the system -----------------------------------------
# A consumer of the static libraries (the simulator, the master library) links what they
# link. Each of those came from a CMake package (<name>_DIR) or a pkg-config module; the
# Debian package that owns its config file or .pc file is the one to depend on. Found
# otherwise (built by hand, a non-Debian system), it cannot be named: said at configure
# time, left out.
function(_tavikcan_deb_owner out file)
    set(${out} "" PARENT_SCOPE)
    find_program(TAVIKCAN_DPKG_QUERY dpkg-query)
    mark_as_advanced(TAVIKCAN_DPKG_QUERY)
    if(NOT TAVIKCAN_DPKG_QUERY)
        return()
    endif()
    execute_process(COMMAND "${TAVIKCAN_DPKG_QUERY}" --search "${file}"
        RESULT_VARIABLE status OUTPUT_VARIABLE owners ERROR_QUIET)
    # "libinih-dev:amd64: /usr/lib/.../inih.pc": the package name, without architecture.
    if(status EQUAL 0 AND owners MATCHES "^([a-z0-9][a-z0-9+.-]+)(:[a-z0-9-]+)?: ")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
endfunction()

function(_tavikcan_deb_development_depends out)
    set(items "")
    foreach(target IN ITEMS tavikcan_eds tavikcan_net tavikcan_sim tavikcan_master tavikcan_cli_numbers)
        if(NOT TARGET ${target})
            continue()
        endif()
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

    set(files "")
    foreach(item IN LISTS items)
        if(item MATCHES "^PkgConfig::(.+)$")
            set(module "$CACHE{${CMAKE_MATCH_1}_MODULE_NAME}")
            if(module AND PKG_CONFIG_EXECUTABLE)
                execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --variable=pcfiledir "${module}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE pcfiledir
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                if(status EQUAL 0 AND EXISTS "${pcfiledir}/${module}.pc")
                    list(APPEND files "${pcfiledir}/${module}.pc")
                    # The CMake package finds the module with pkg-config again.
                    list(APPEND files "${PKG_CONFIG_EXECUTABLE}")
                    continue()
                endif()
            endif()
        elseif(item MATCHES "^([A-Za-z0-9_.+-]+)(::.*)?$")
            # An imported target of a CMake package: yaml-cpp, yaml-cpp::yaml-cpp.
            set(package_dir "$CACHE{${CMAKE_MATCH_1}_DIR}")
            if(package_dir)
                file(GLOB config_files "${package_dir}/*[Cc]onfig.cmake")
            else()
                set(config_files "")
            endif()
            if(config_files)
                list(GET config_files 0 config_file)
                list(APPEND files "${config_file}")
                continue()
            endif()
        endif()
        if(item MATCHES "::" AND NOT item STREQUAL "Threads::Threads" AND NOT item MATCHES "^TavikCan::")
            message(STATUS "Debian packages: libtavikcan-dev cannot name the package of ${item}")
        endif()
        # Anything else is ours, the C library's (threads) or a plain library name.
    endforeach()

    set(packages "")
    foreach(file IN LISTS files)
        _tavikcan_deb_owner(package "${file}")
        if(package)
            list(APPEND packages "${package}")
        else()
            message(STATUS "Debian packages: no Debian package owns ${file}, which "
                           "libtavikcan-dev needs: left out of its dependencies")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES packages)
    list(JOIN packages ", " packages)
    set(${out} "${packages}" PARENT_SCOPE)
endfunction()

# ---- /usr/share/doc/<package>: copyright and changelog, for the packages only ------------
# EXCLUDE_FROM_ALL: a plain `cmake --install` leaves them out, CPack's install of the
# component takes them. The changelog is Debian's format, one entry for this version,
# compressed the way lintian asks (gzip -9n: no name, no time stamp). Its date and the
# copyright's last year are SOURCE_DATE_EPOCH's when that is set (reproducible packages),
# else the time of configuring.
string(TIMESTAMP tavikcan_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP tavikcan_deb_year "%Y" UTC)
configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in"
               "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog"
    CONTENT "tavikcan (@tavikcan_deb_version@) unstable; urgency=medium

  * TavikCan @tavikcan_deb_version@.

 -- @TAVIKCAN_DEB_MAINTAINER@  @tavikcan_deb_date@
" @ONLY)
find_program(TAVIKCAN_GZIP gzip)
mark_as_advanced(TAVIKCAN_GZIP)
if(NOT TAVIKCAN_GZIP)
    message(STATUS "Debian packages: none (no gzip for their changelogs)")
    return()
endif()
execute_process(COMMAND "${TAVIKCAN_GZIP}" -9 -n -c "${PROJECT_BINARY_DIR}/debian/changelog"
    OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    RESULT_VARIABLE tavikcan_deb_gzip_status)
if(NOT tavikcan_deb_gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip of ${PROJECT_BINARY_DIR}/debian/changelog failed: ${tavikcan_deb_gzip_status}")
endif()

set(tavikcan_deb_components runtime development tools)
if(TARGET TavikCANOpen)
    list(APPEND tavikcan_deb_components driver)
endif()
foreach(component IN LISTS tavikcan_deb_components)
    install(FILES "${PROJECT_BINARY_DIR}/debian/copyright"
        "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${tavikcan_deb_${component}}"
        COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# ---- CPack ------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavikcan)
set(CPACK_PACKAGE_VERSION "${tavikcan_deb_version}")
set(CPACK_PACKAGE_CONTACT "${TAVIKCAN_DEB_MAINTAINER}")
# The DEB generator puts a summary other than its default in front of every package's
# description; each package's description below carries a synopsis line of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped the way Debian strips its own packages, by a script of ours rather than by
# CPACK_STRIP_FILES (a plain `strip`, which leaves the static libraries' debug sections).
set(CPACK_TAVIKCAN_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian/strip-staged-files.cmake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Only these: a component of another name would otherwise become a package of its own.
# Its files are then in no package, which the test Debian.HoldWhatTheInstallInstalls...
# catches.
set(CPACK_COMPONENTS_ALL ${tavikcan_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${tavikcan_deb_version}")
set(CPACK_DEBIAN_PACKAGE_SOURCE tavikcan)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs need libtavikcan.so.N, which no installed package owns yet: dpkg-shlibdeps
# finds it in the build (and leaves it out: it is an exact dependency below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# shlibs of libtavikcan<N>: "libtavikcan N libtavikcan<N> (>= version)". The open driver
# has no SONAME version (it is loaded by file name), so it gets none; cpack says so with
# a warning for the developers.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# A package with a shared library in the loader's folders activates the ldconfig
# trigger (lintian: lacks-ldconfig-trigger). CPack also writes a postinst and postrm that
# run ldconfig themselves for such a package: redundant with the trigger, and harmless.
set(tavikcan_deb_triggers "${PROJECT_SOURCE_DIR}/cmake/debian/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${tavikcan_deb_triggers}")
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA "${tavikcan_deb_triggers}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${tavikcan_deb_runtime}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "client library for CANopen devices behind a CAN-to-Ethernet bridge
TavikCanInterface loads a CAN-bridge driver library at run time, binds its
CAN_ entry points, and gives the host the bridges, the CANopen nodes behind
them, SDO transfers with retries, PDOs, and PDO and emergency notifications.
.
This package contains the shared library.")
if(TARGET TavikCANOpen)
    # The driver the library loads when the host names none.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "${tavikcan_deb_driver} (= ${tavikcan_deb_version})")
endif()

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${tavikcan_deb_development}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
_tavikcan_deb_development_depends(tavikcan_deb_development_depends)
if(tavikcan_deb_development_depends)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${tavikcan_deb_development_depends}")
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "client library for CANopen devices behind a bridge - development files
TavikCanInterface loads a CAN-bridge driver library at run time, binds its
CAN_ entry points, and gives the host the bridges, the CANopen nodes behind
them, SDO transfers with retries, PDOs, and PDO and emergency notifications.
.
This package contains the headers, the CMake package (find_package(TavikCan
CONFIG), with the components sim and master), the pkg-config file and the
static libraries of the embeddable bridge simulator and of the master library.")

set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME "${tavikcan_deb_driver}")
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_DRIVER_DESCRIPTION
    "CANopen master driver for TavikCan over a socketcand bridge
The open driver of TavikCan: a CAN-bridge driver library with the CAN_ entry
points, which speaks CANopen (SDO, PDO, NMT, emergencies) to the devices behind
a bridge that runs socketcand. libtavikcan loads it by default.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${tavikcan_deb_tools}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
if(TARGET TavikCANOpen)
    list(APPEND CPACK_COMPONENT_TOOLS_DEPENDS driver)
endif()
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tool and bridge simulator for TavikCan
tavikcan reads and writes objects of CANopen devices behind a CAN-to-Ethernet
bridge, receives PDOs and emergencies, maps PDOs, applies DCFs and boots a
network from a network file. tavikcan-sim simulates a bridge with CANopen
nodes for trying it out without hardware.
.
This package also contains sample EDS files, an example network file and the
documentation.")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    # GNUInstallDirs picks the multiarch library folder (lib/<triplet>) only for /usr.
    message(STATUS "Debian packages: libraries in /usr/${CMAKE_INSTALL_LIBDIR}; configure with "
                   "-DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch folder")
endif()
include(CPack)
