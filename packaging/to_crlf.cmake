# cmake -DIN=<file> -DOUT=<file> -P to_crlf.cmake
# Copies a text file with Windows line ends, whatever it had: Notepad on
# older Windows shows a LF-only file as one long line.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
