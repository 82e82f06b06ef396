# The HTTPS client of mavu_net: libcurl and OpenSSL stay private to the
# library, and the public root certificates are embedded at build time from
# the system's bundle (Debian's ca-certificates).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
set(MAVU_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of public root certificates to embed")
set(_mavu_roots_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/ca_roots.cpp)
add_custom_command(OUTPUT ${_mavu_roots_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${MAVU_CA_BUNDLE} -DOUT=${_mavu_roots_cpp}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_roots.cmake
  DEPENDS ${MAVU_CA_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/embed_roots.cmake
  COMMENT "Embedding root certificates from ${MAVU_CA_BUNDLE}" VERBATIM)
# An object library of its own: a command that makes a source of mavu_net
# itself would wait for every library mavu_net links, and every unit of
# mavu_net and above would wait for it.
add_library(mavu_net_roots OBJECT ${_mavu_roots_cpp})
target_sources(mavu_net PRIVATE $<TARGET_OBJECTS:mavu_net_roots>)
target_link_libraries(mavu_net PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
# The test-CA hook of tls_config exists only in builds with the test hooks;
# a build for people trusts the embedded roots alone.
if(MAVU_TEST_HOOKS)
  target_compile_definitions(mavu_net PUBLIC MAVU_TLS_TEST_HOOK=1)
endif()
