# SPDX-License-Identifier: MIT
# Checks the filter library as a plugin: its exported dynamic symbols are
# exactly the host-facing names, and it needs nothing beyond the C library:
# in particular no libstdc++ or libgcc_s.
# Run with: cmake -DLIBRARY=<.so> -DNM=<nm> -DREADELF=<readelf> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var LIBRARY NM READELF)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

set(functions
    VwGetRtns VwStreamOpen VwStreamSection VwStreamRead VwStreamTell VwStreamSeek
    VwGetInfo VwGetData VwSetData VwLocalUp VwLocalDown VwAllocProc VwFreeProc
    VwSetUser VwSetSoRtn VwStreamClose VwStreamReadRecord VwDoSpecial
    VwGetSectionData VwSetSectionData SODummy SUAlloc
    VwBlockToChar VwCharToBlock VwCharSeek VwCharTell vxfilbuf
    VwBlockOpen VwBlockRead VwBlockSeek VwBlockTell VwBlockClose
    VwCharBlockOpen VwCharBlockClose)
# Constant tables and their sizes in bytes.
set(tables VwPclId VwPclInit)
set(size_VwPclId 440)
set(size_VwPclInit 16)

set(failures "")

execute_process(COMMAND ${NM} -D --defined-only -S ${LIBRARY}
    OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" defined "${defined}")

set(seen "")
foreach(line IN LISTS defined)
    if(line STREQUAL "")
        continue()
    endif()
    # "address size type name"; symbols without a size have no size column.
    if(NOT line MATCHES "^[0-9a-fA-F]+ ([0-9a-fA-F]+ )?([A-Za-z]) ([^ @]+)")
        list(APPEND failures "unreadable nm line: ${line}")
        continue()
    endif()
    set(size "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    list(APPEND seen ${name})
    if(name IN_LIST functions)
        if(NOT type STREQUAL "T")
            list(APPEND failures "${name} is exported as '${type}', not as a function")
        endif()
    elseif(name IN_LIST tables)
        string(STRIP "${size}" size)
        if(size STREQUAL "")
            set(size 0)
        endif()
        math(EXPR bytes "0x${size}")
        if(NOT type STREQUAL "R")
            list(APPEND failures "${name} is exported as '${type}', not as constant data")
        endif()
        if(NOT bytes EQUAL size_${name})
            list(APPEND failures "${name} is ${bytes} bytes, not ${size_${name}}")
        endif()
    else()
        list(APPEND failures "unexpected export ${name}")
    endif()
endforeach()

foreach(name IN LISTS functions tables)
    list(LENGTH seen before)
    list(REMOVE_ITEM seen ${name})
    list(LENGTH seen after)
    math(EXPR copies "${before} - ${after}")
    if(NOT copies EQUAL 1)
        list(APPEND failures "${name} is exported ${copies} times")
    endif()
endforeach()

# No C++ runtime can be reached: no mangled names or unwinder pulled in.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE undefined)
string(REPLACE "\n" ";" undefined "${undefined}")
foreach(line IN LISTS undefined)
    if(line MATCHES "[ \t](_Z[^ ]*|__gxx_personality[^ ]*|_Unwind_[^ ]*)")
        list(APPEND failures "needs C++ runtime symbol ${CMAKE_MATCH_1}")
    endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIBRARY}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
# The C library only; a sanitizer build adds its own runtimes.
foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(libc\\.so|ld[-.]|lib(a|ub|t|l)san\\.so)")
        list(APPEND failures "needs a library other than the C library: ${entry}")
    endif()
endforeach()
if(NOT dynamic MATCHES "\\(SONAME\\)")
    list(APPEND failures "the library has no SONAME")
endif()

if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "plugin check failed for ${LIBRARY}:\n  ${failures}")
endif()
message(STATUS "exports and needed libraries of ${LIBRARY} are as expected")
