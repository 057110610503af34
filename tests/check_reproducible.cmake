# SPDX-License-Identifier: MIT
# Builds the filter library twice, in two scratch build trees, with one fixed
# SOURCE_DATE_EPOCH, and checks that the two libraries are byte-identical and
# carry that moment as their build date and time.
# Run with: cmake -DSOURCE_DIR= -DBINARY_DIR= -DLIBRARY= -DSCRATCH= -DGENERATOR=
#   -DC_COMPILER= -DCXX_COMPILER= [-DBUILD_TYPE= -DC_FLAGS= -DCXX_FLAGS=
#   -DLINK_FLAGS= -DTOOLCHAIN_FILE=] -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BINARY_DIR LIBRARY SCRATCH GENERATOR C_COMPILER CXX_COMPILER)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

# 2023-11-14 22:13:20 UTC.
set(ENV{SOURCE_DATE_EPOCH} 1700000000)
set(expected_date "Nov 14 2023")
set(expected_time "22:13:20")

# The library's place inside a build tree, as in the outer build.
file(RELATIVE_PATH library_in_tree ${BINARY_DIR} ${LIBRARY})

set(copies "")
foreach(tree first second-tree)
    set(dir ${SCRATCH}/${tree})
    file(REMOVE_RECURSE ${dir})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_FLAGS=${C_FLAGS}
            -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS}
            -DZAVAR_AVO_TESTS=OFF -DZAVAR_AVO_FUZZ=OFF -DZAVAR_AVO_BENCH=OFF
        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "configuring ${dir} failed:\n${log}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target zavar_avo
        OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "building ${dir} failed:\n${log}")
    endif()
    list(APPEND copies ${dir}/${library_in_tree})
endforeach()

list(GET copies 0 first)
list(GET copies 1 second)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "two builds with one SOURCE_DATE_EPOCH differ:\n  ${first}\n  ${second}")
endif()

file(STRINGS ${first} date_found REGEX "^${expected_date}$")
file(STRINGS ${first} time_found REGEX "^${expected_time}$")
if(NOT date_found OR NOT time_found)
    message(FATAL_ERROR "the build date and time do not follow SOURCE_DATE_EPOCH: "
        "expected '${expected_date}' and '${expected_time}' in ${first}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "two builds of the filter library are byte-identical")
