# cmake -DIN=<file> -DOUT=<file> [-DVERSION=<v>] -P to_crlf.cmake
# Copies a text file with Windows line ends, whatever it had, filling
# @PROJECT_VERSION@ on the way: Notepad on older Windows shows a LF-only file
# as one long line.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(DEFINED VERSION)
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
