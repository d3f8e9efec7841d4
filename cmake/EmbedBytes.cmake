# Writes INPUT as a C++ byte array (ql_managed_assembly) into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from Orvanta.Quorlan110.dll; do not edit.\n"
  "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char ql_managed_assembly[] = {\n${bytes}\n};\n"
  "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned int ql_managed_assembly_size = ${size};\n")
