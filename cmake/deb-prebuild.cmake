# SPDX-License-Identifier: MIT
# Run by CPack after it has staged the components and before it packs them:
# Debian installs manual pages compressed with gzip -9n, so every manual page
# in every staged package is compressed in place.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/man/man*/*")
foreach(page IN LISTS pages)
    if(page MATCHES "\\.gz$")
        continue()
    endif()
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
