# cmake -DOUTPUT=<file> -DPROGRAM=<program> -DARGUMENTS=<a;b> -P TavikCanRunToFile.cmake
# Runs the program and puts its standard output into the file, which is left alone
# when the program fails (the build then stops with the program's own words).
execute_process(COMMAND "${PROGRAM}" ${ARGUMENTS}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed (${status})")
endif()
file(WRITE "${OUTPUT}.part" "${output}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
