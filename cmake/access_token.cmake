# The access token is a build setting. Only its SHA-256 digest is compiled
# into the program, so the shipped binary never holds the token itself.
set(QUORVEL_ACCESS_TOKEN "" CACHE STRING "Access token the host passes after clave= (9 printable ASCII characters, no space)")
mark_as_advanced(QUORVEL_ACCESS_TOKEN)

# The environment may carry it instead, so that presets and logs never show
# it; it is kept in the cache so a later rebuild needs no environment.
if(NOT "$ENV{QUORVEL_ACCESS_TOKEN}" STREQUAL "")
  set(QUORVEL_ACCESS_TOKEN "$ENV{QUORVEL_ACCESS_TOKEN}" CACHE STRING "" FORCE)
endif()
set(_token "${QUORVEL_ACCESS_TOKEN}")

string(LENGTH "${_token}" _token_length)
if(_token_length EQUAL 0)
  message(FATAL_ERROR
    "QUORVEL_ACCESS_TOKEN is not set. Pass -DQUORVEL_ACCESS_TOKEN=<9 characters> "
    "or set the environment variable QUORVEL_ACCESS_TOKEN before configuring.")
endif()
if(NOT _token_length EQUAL 9 OR NOT "${_token}" MATCHES "^[!-~]+$")
  message(FATAL_ERROR
    "QUORVEL_ACCESS_TOKEN must be exactly 9 printable ASCII characters without spaces.")
endif()

string(SHA256 QUORVEL_ACCESS_TOKEN_SHA256 "${_token}")
set(QUORVEL_RESOLVED_ACCESS_TOKEN "${_token}")
unset(_token)
set(QUORVEL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/access_token_digest.hpp.in
  ${QUORVEL_GENERATED_DIR}/access_token_digest.hpp @ONLY)
