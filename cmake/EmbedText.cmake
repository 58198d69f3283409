# Writes the text file IN as a C++ header OUT that defines the constant NAME: the file's bytes in
# a raw string literal. Run as a script (cmake -DIN=... -DOUT=... -DNAME=... -P EmbedText.cmake),
# from a build rule that runs again whenever the file changes.
file(READ "${IN}" content)
get_filename_component(source "${IN}" NAME)
set(delimiter "embedded")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's delimiter )${delimiter}\"")
endif()
file(WRITE "${OUT}" "// Generated from ${source}.\n#pragma once\n\n"
  "inline constexpr char ${NAME}[] = R\"${delimiter}(${content})${delimiter}\";\n")
