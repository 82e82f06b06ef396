# cmake -DIN=<PEM bundle> -DOUT=<.cpp> -P embed_roots.cmake
# Writes the bundle's certificates as one C++ string in a generated source.
file(READ "${IN}" pem)
string(FIND "${pem}" "BEGIN CERTIFICATE" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${IN} holds no certificate")
endif()
string(FIND "${pem}" ")mavu_pem" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace mavu_net::http::detail {\nextern const std::string_view kRootsPem;\nconst std::string_view kRootsPem = R\"mavu_pem(${pem})mavu_pem\";\n}  // namespace mavu_net::http::detail\n")
file(RENAME "${OUT}.tmp" "${OUT}")
