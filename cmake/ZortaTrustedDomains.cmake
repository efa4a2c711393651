# The trusted domain list: the maker's own domains, from which releases and the maker's
# subscriptions are served. It is fixed at build time (generated/trusteddomains.h); nothing at run
# time changes it.
#
#   ZORTA_TRUSTED_DOMAINS   lower-case domain names, ';'-separated
#   ZORTA_TRUST_LOCALHOST   also trust "localhost", so tests can serve "trusted" URLs from a local
#                           server; on by default only in a build with tests, never in a release.

set(ZORTA_TRUSTED_DOMAINS "zorta-vpn.org" CACHE STRING
    "Trusted domains (lower case, ';'-separated): release and subscription URLs under them count as the maker's own")
option(ZORTA_TRUST_LOCALHOST "Also trust localhost (test builds only)" ${ZORTA_BUILD_TESTS})

set(_zorta_domains ${ZORTA_TRUSTED_DOMAINS})
if(ZORTA_TRUST_LOCALHOST)
    message(STATUS "zorta-vpn: \"localhost\" is a trusted domain in this build (tests only)")
    list(APPEND _zorta_domains localhost)
endif()
if(NOT _zorta_domains)
    message(FATAL_ERROR "ZORTA_TRUSTED_DOMAINS must name at least one domain")
endif()
set(ZORTA_TRUSTED_DOMAIN_ITEMS "")
foreach(domain IN LISTS _zorta_domains)
    if(NOT domain MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
        message(FATAL_ERROR "ZORTA_TRUSTED_DOMAINS: \"${domain}\" is not a lower-case domain name")
    endif()
    string(APPEND ZORTA_TRUSTED_DOMAIN_ITEMS "\"${domain}\", ")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/src/model/trusteddomains.h.in
    ${CMAKE_BINARY_DIR}/generated/trusteddomains.h @ONLY)
