# Run at install time: copies the core files that the built-in digest table covers from
# ZORTA_CORES_FROM into ZORTA_CORES_TO (below the install prefix), the same names and bytes the
# digests were computed from. A name missing there is skipped; the service refuses that core.
# A symbolic link is resolved, so the package holds the file the digest was taken of.

foreach(name IN LISTS ZORTA_CORE_NAMES)
    set(_from "${ZORTA_CORES_FROM}/${name}")
    if(NOT EXISTS "${_from}" OR IS_DIRECTORY "${_from}")
        continue()
    endif()
    file(REAL_PATH "${_from}" _real)
    set(_perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(name STREQUAL "sing-box" OR name STREQUAL "xray")
        list(APPEND _perms OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
    endif()
    file(INSTALL "${_real}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZORTA_CORES_TO}"
        RENAME "${name}" FILE_PERMISSIONS ${_perms})
endforeach()
