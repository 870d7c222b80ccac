# Makes the cjpeg pictures the picture-end and MPF tests walk, at build time
# on the host, and writes them as byte arrays into a source file, so that the
# Windows build's tests under wine hold the same pictures as the native ones.
#   cmake -DCJPEG=<cjpeg> -DWORK=<folder> -DOUTPUT=<file.cpp> -P make_cjpeg_pictures.cmake
# Without a cjpeg the file holds no picture, and the tests that need one fail
# saying so.

# A PPM in the plain (text) form cjpeg reads: rows of pseudo-random bytes
# from a fixed seed, each row taken from one pool at its own place, so that
# every block is busy and the entropy-coded data holds many FF bytes.
function(write_noise_ppm path width height)
    set(state 20240607)
    set(pool "")
    foreach(i RANGE 1 1024)
        math(EXPR state "(${state} * 1103515245 + 12345) % 2147483648")
        math(EXPR value "(${state} >> 16) % 256")
        list(APPEND pool ${value})
    endforeach()
    math(EXPR rowLength "${width} * 3")
    math(EXPR lastRow "${height} - 1")
    math(EXPR starts "1024 - ${rowLength}")
    set(rows "")
    foreach(y RANGE 0 ${lastRow})
        math(EXPR start "(${y} * 211) % ${starts}")
        list(SUBLIST pool ${start} ${rowLength} row)
        list(JOIN row " " line)
        list(APPEND rows "${line}")
    endforeach()
    list(JOIN rows "\n" body)
    file(WRITE "${path}" "P3\n${width} ${height}\n255\n${body}\n")
endfunction()

# name|cjpeg switches: the kinds of entropy-coded data the walk must cross.
set(pictures
    "baseline|-quality 90"
    "progressive|-quality 95 -progressive"
    "restart|-quality 95 -restart 1"
    "restart-every-block|-quality 95 -restart 1B"
    "progressive-restart|-quality 95 -progressive -restart 1"
    "progressive-gray|-quality 95 -progressive -grayscale")

string(REPEAT "0x[0-9a-f][0-9a-f]," 16 linePattern)  # sixteen bytes a line
set(arrays "")
set(table "")
if(CJPEG)
    file(MAKE_DIRECTORY "${WORK}")
    write_noise_ppm("${WORK}/noise.ppm" 64 48)
    foreach(entry IN LISTS pictures)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 0 name)
        list(GET fields 1 switches)
        separate_arguments(switches UNIX_COMMAND "${switches}")
        string(MAKE_C_IDENTIFIER "picture_${name}" identifier)
        execute_process(COMMAND "${CJPEG}" ${switches} -outfile "${WORK}/${name}.jpg" "${WORK}/noise.ppm"
                        RESULT_VARIABLE status ERROR_VARIABLE errors)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "cjpeg ${switches} failed: ${errors}")
        endif()
        file(READ "${WORK}/${name}.jpg" hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
        string(REGEX REPLACE "(${linePattern})" "\\1\n" hex "${hex}")
        string(APPEND arrays "static const unsigned char ${identifier}[] = {\n${hex}};\n")
        string(APPEND table "    {\"${name}\", ${identifier}, sizeof ${identifier}},\n")
    endforeach()
endif()
if(table STREQUAL "")
    set(table "    {nullptr, nullptr, 0},\n")
endif()

file(WRITE "${OUTPUT}.new" "// Made by tests/make_cjpeg_pictures.cmake from cjpeg's output; not to be edited.
#include \"cjpeg_pictures.h\"

${arrays}
const CjpegPictureBytes CjpegPictureTable[] = {
${table}};
const size_t CjpegPictureTableLength = sizeof CjpegPictureTable / sizeof CjpegPictureTable[0];
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
