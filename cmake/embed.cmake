# Writes a C++ source that holds the bytes of a file, so that a page or a
# style sheet can be kept in the tree as the file it is and still be built in.
# Run in script mode (ag_embed in CMakeLists.txt does): cmake -DIN=file
#   -DOUT=out.cpp -DNAME=kSymbol -DNAMESPACE=ns -DROOT=source-tree -P embed.cmake
# The source defines `const unsigned char NAME[]` (the bytes and a NUL after
# them) and `const size_t NAMESize` (the file's size) in namespace NAMESPACE.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
string(REPEAT "[0-9a-f]" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(RELATIVE_PATH from "${ROOT}" "${IN}")
file(WRITE "${OUT}.tmp"
  "// Generated at build time by cmake/embed.cmake from ${from}; edit that file.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "extern const unsigned char ${NAME}[] = {\n    ${bytes}0x00};\n"
  "extern const size_t ${NAME}Size = ${size};\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
