# Where the program looks for releases and whose signatures it accepts. Fixed at build time
# (generated/updatebuild.h); nothing at run time changes them.
#
#   ZORTA_UPDATE_MANIFEST_URL   address of the signed version file "latest.json"; its signature is
#                               fetched from the same address with ".sig" appended
#   ZORTA_RELEASE_PUBLIC_KEYS   Ed25519 public keys that may sign the version file, each 44
#                               characters of standard base64, ';'-separated, tried in order
#                               (scripts/release-signing.sh prints one). Without a key the program
#                               refuses every version file and so never offers an update.
#   ZORTA_DOWNLOAD_PAGE         the project's download page, offered when an update cannot be
#                               installed from the program

set(ZORTA_UPDATE_MANIFEST_URL "https://zorta-vpn.org/releases/latest.json" CACHE STRING
    "Address of the signed release version file latest.json")
set(ZORTA_RELEASE_PUBLIC_KEYS "" CACHE STRING
    "Release-signing Ed25519 public keys, base64 (44 characters each), ';'-separated")
set(ZORTA_DOWNLOAD_PAGE "https://zorta-vpn.org/download" CACHE STRING
    "The project's download page")

foreach(_var ZORTA_UPDATE_MANIFEST_URL ZORTA_DOWNLOAD_PAGE)
    if(NOT "${${_var}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%+-]*)?$")
        message(FATAL_ERROR "${_var}: \"${${_var}}\" is not a plain https address")
    endif()
endforeach()
if(NOT ZORTA_UPDATE_MANIFEST_URL MATCHES "/latest\\.json$")
    message(FATAL_ERROR "ZORTA_UPDATE_MANIFEST_URL must end with /latest.json")
endif()

set(ZORTA_RELEASE_PUBLIC_KEY_TEXT "")
foreach(_key IN LISTS ZORTA_RELEASE_PUBLIC_KEYS)
    string(LENGTH "${_key}" _length)
    if(NOT _length EQUAL 44 OR NOT _key MATCHES "^[A-Za-z0-9+/]+=$")
        message(FATAL_ERROR "ZORTA_RELEASE_PUBLIC_KEYS: \"${_key}\" is not a 44-character base64 "
            "Ed25519 public key")
    endif()
    string(APPEND ZORTA_RELEASE_PUBLIC_KEY_TEXT "${_key};")
endforeach()
if(NOT ZORTA_RELEASE_PUBLIC_KEY_TEXT)
    string(TOLOWER "${CMAKE_BUILD_TYPE}" _zorta_build_type)
    if(_zorta_build_type MATCHES "^(release|relwithdebinfo|minsizerel)$")
        message(WARNING "ZORTA_RELEASE_PUBLIC_KEYS is empty: this build refuses every release "
            "version file and never offers an update (see \"Signing a release\" in README.md)")
    endif()
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/update/updatebuild.h.in
    ${CMAKE_BINARY_DIR}/generated/updatebuild.h @ONLY)
