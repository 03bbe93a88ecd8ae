# Writes a C++ source that holds one text file as a constant:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_page_template.cmake
# The bytes go in as hexadecimal, so any content survives unchanged.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Made at build time from ${INPUT}; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace korvala::page_templates {\n\n"
  "namespace {\n"
  "constexpr char bytes[] = {\n    ${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(bytes, ${byte_count});\n\n"
  "}  // namespace korvala::page_templates\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
