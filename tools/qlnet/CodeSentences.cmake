# The sentence qlnet prints for each error code an entry can answer, taken from the comments of the public
# header's named codes (QL_ERR_NAME = N, /* sentence */), so that the two never drift apart. Only the first
# clause is kept: what follows a ';' is addressed to host authors.
set(ql_header ${PROJECT_SOURCE_DIR}/include/quorlan110.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ql_header})
file(STRINGS ${ql_header} ql_code_lines REGEX "^ *QL_ERR_[A-Z0-9_]+ *= *[0-9]+")
set(ql_sentences "// Generated from include/quorlan110.h by tools/qlnet/CodeSentences.cmake.\n")
foreach(line IN LISTS ql_code_lines)
  if(NOT line MATCHES "^ *(QL_ERR_[A-Z0-9_]+) *= *[0-9]+,? */\\* *(.*[^ ]) *\\*/")
    message(FATAL_ERROR "qlnet: no sentence in the header's line '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  string(REGEX REPLACE ";.*" "" sentence "${CMAKE_MATCH_2}")
  string(REPLACE "\\" "\\\\" sentence "${sentence}")
  string(REPLACE "\"" "\\\"" sentence "${sentence}")
  string(APPEND ql_sentences "{${name}, \"${sentence}\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/CodeSentences.inc CONTENT "${ql_sentences}")
