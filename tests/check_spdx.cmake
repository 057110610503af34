# SPDX-License-Identifier: MIT
# Every tracked source, script and build file carries the MIT licence line
# near its top.  tools/add-spdx both checks and adds the line; it is first
# tried on scratch files of each kind, then run over the checkout.
# Run with: cmake -DSOURCE_DIR=<checkout> -DSCRATCH=<dir> -P check_spdx.cmake
cmake_minimum_required(VERSION 3.25)
set(tool ${SOURCE_DIR}/tools/add-spdx)
set(tag "SPDX-License-Identifier: MIT")

# Runs the tool with ARGN in SCRATCH; sets `status` and `output`.
function(run_tool)
    execute_process(COMMAND bash ${tool} ${ARGN} WORKING_DIRECTORY ${SCRATCH}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(status ${status} PARENT_SCOPE)
    set(output "${output}" PARENT_SCOPE)
endfunction()

# Scratch files of each kind, and what each holds after the tool has run
# (contents without ';', which would split the list).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/run.sh "#!/bin/sh\necho hi\n")
file(CHMOD ${SCRATCH}/run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${SCRATCH}/a.c "#include <stdio.h>\n")
file(WRITE ${SCRATCH}/b.cpp "#include <string>\n")
file(WRITE ${SCRATCH}/CMakeLists.txt "project(x)\n")
file(WRITE ${SCRATCH}/page.3 "'\\\" t\n.TH X 3\n")
file(WRITE ${SCRATCH}/page.html "<!DOCTYPE html>\n<html>\n")
file(WRITE ${SCRATCH}/data.json "{}\n")
file(WRITE ${SCRATCH}/done.h "/* ${tag} */\n#define D 1\n")
set(cases
    "run.sh|#!/bin/sh\n# ${tag}\necho hi\n"
    "a.c|/* ${tag} */\n#include <stdio.h>\n"
    "b.cpp|// ${tag}\n#include <string>\n"
    "CMakeLists.txt|# ${tag}\nproject(x)\n"
    "page.3|'\\\" t\n.\\\" ${tag}\n.TH X 3\n"
    "page.html|<!DOCTYPE html>\n<!-- ${tag} -->\n<html>\n"
    "data.json|{}\n"
    "done.h|/* ${tag} */\n#define D 1\n")
set(names run.sh a.c b.cpp CMakeLists.txt page.3 page.html data.json done.h)

set(failures "")
run_tool(--check ${names})
if(status EQUAL 0)
    list(APPEND failures "--check passed files that lack the line")
endif()
foreach(name run.sh a.c b.cpp CMakeLists.txt page.3 page.html)
    if(NOT output MATCHES "(^|\n)${name}: ")
        list(APPEND failures "--check did not name ${name}")
    endif()
endforeach()
foreach(name data.json done.h)
    if(output MATCHES "(^|\n)${name}: ")
        list(APPEND failures "--check named ${name}")
    endif()
endforeach()

run_tool(${names})
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 expected)
    file(READ ${SCRATCH}/${name} got)
    if(NOT got STREQUAL expected)
        list(APPEND failures "${name} became:\n${got}")
    endif()
endforeach()
execute_process(COMMAND test -x ${SCRATCH}/run.sh RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    list(APPEND failures "run.sh lost its execute permission")
endif()
run_tool(--check ${names})
if(NOT status EQUAL 0)
    list(APPEND failures "--check failed after the lines were added:\n${output}")
endif()

if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "tools/add-spdx misbehaves:\n  ${failures}")
endif()

# The checkout itself: only tracked files count, so it needs git.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --show-toplevel
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
    message(STATUS "not a git checkout: the tracked files are not checked")
    return()
endif()
execute_process(COMMAND bash ${tool} --check WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "files without the licence line:\n${output}")
endif()
message(STATUS "every tracked source, script and build file carries the licence line")
