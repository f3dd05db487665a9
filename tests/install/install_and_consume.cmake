# Installs the build into a fresh prefix, then configures, builds and runs the
# consumer project against it with find_package(TavikCan CONFIG), and checks the
# pkg-config file.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G Ninja
                        "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                        "-DCMAKE_BUILD_RPATH=${prefix}/lib"
                        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
execute_process(COMMAND "${WORK_DIR}/build/consumer" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB pc_files "${prefix}/lib*/pkgconfig/tavikcan.pc")
if(NOT pc_files)
    message(FATAL_ERROR "tavikcan.pc was not installed")
endif()
file(READ "${pc_files}" pc)
if(NOT pc MATCHES "Libs: -L\\$\\{libdir\\} -ltavikcan")
    message(FATAL_ERROR "tavikcan.pc lacks the link flags:\n${pc}")
endif()
