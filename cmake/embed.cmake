# qm_embed(<out.cpp> <symbol> <file>): the file's bytes as `extern const unsigned char symbol[]`
# with `symbol_size`, so page sources and images stay real files that editors and linters see.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
  file(WRITE "${OUT}.tmp" "#include <cstddef>\nextern const unsigned char ${SYMBOL}[] = {\n${body}0};\nextern const std::size_t ${SYMBOL}_size = ${size};\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  return()
endif()

function(qm_embed out symbol in)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${in} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} VERBATIM)
endfunction()
