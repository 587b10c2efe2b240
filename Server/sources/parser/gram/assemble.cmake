# Joins the grammar files into one input for the parser generator:
# declarations (*.yh), then "%%", then the rules (*.yy), each group in name
# order. Called as: cmake -DGRAM_DIR=<dir> -DOUT=<file> -P assemble.cmake
file(GLOB decls "${GRAM_DIR}/*.yh")
file(GLOB rules "${GRAM_DIR}/*.yy")
list(SORT decls)
list(SORT rules)
set(text "")
foreach(f ${decls})
  file(READ "${f}" part)
  string(APPEND text "${part}\n")
endforeach()
string(APPEND text "%%\n\n")
foreach(f ${rules})
  file(READ "${f}" part)
  string(APPEND text "${part}\n")
endforeach()
string(APPEND text "%%\n")
file(WRITE "${OUT}" "${text}")
