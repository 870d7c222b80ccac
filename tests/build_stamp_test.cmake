# cmake -DSCRIPT=<cmake/write_build_stamp.cmake> -DWORK=<folder> -P build_stamp_test.cmake
# The banner's date and time and the commit as every build writes them: in
# __DATE__'s and __TIME__'s exact form, in UTC whatever TZ says, from
# SOURCE_DATE_EPOCH over the commit's date, from a git archive's
# source_commit.txt, and left to the compiler where no date is known.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/archive/cmake" "${WORK}/checkout/cmake")
set(hash 0123456789abcdef0123456789abcdef01234567)
file(WRITE "${WORK}/archive/cmake/source_commit.txt" "${hash} 1736078400\n")
# As a source with neither git nor an archive's commit has it.
file(WRITE "${WORK}/checkout/cmake/source_commit.txt" "\$Format:%H %ct\$\n")

set(failures 0)
# Each case: name | environment (- for none) | source | FROM_COMMIT | the
# banner's date | time | the stamp's date | commit.
set(cases
  "Epoch 0|SOURCE_DATE_EPOCH=0|checkout|OFF|\"Jan  1 1970\"|\"00:00:00\"|0|"
  "One-digit day padded with a blank|SOURCE_DATE_EPOCH=1736078400|checkout|OFF|\"Jan  5 2025\"|\"12:00:00\"|1736078400|"
  "Leap day|SOURCE_DATE_EPOCH=951782400|checkout|OFF|\"Feb 29 2000\"|\"00:00:00\"|951782400|"
  "Last second of a day in UTC, not in TZ|SOURCE_DATE_EPOCH=1696204799,TZ=Pacific/Kiritimati|checkout|OFF|\"Oct  1 2023\"|\"23:59:59\"|1696204799|"
  "Two-digit day in a locale with other month names|SOURCE_DATE_EPOCH=1798169521,LC_ALL=de_DE.UTF-8|checkout|OFF|\"Dec 25 2026\"|\"03:32:01\"|1798169521|"
  "No date known natively|-|checkout|OFF|__DATE__|__TIME__||"
  "No commit known|-|checkout|ON|__DATE__|__TIME__||"
  "The archive's commit dates the build|-|archive|ON|\"Jan  5 2025\"|\"12:00:00\"|1736078400|${hash}"
  "SOURCE_DATE_EPOCH over the commit's date|SOURCE_DATE_EPOCH=951782400|archive|ON|\"Feb 29 2000\"|\"00:00:00\"|951782400|${hash}"
  "The native build takes no commit|-|archive|OFF|__DATE__|__TIME__||")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 environment)
  list(GET fields 2 source)
  list(GET fields 3 from_commit)
  list(GET fields 4 date)
  list(GET fields 5 time)
  list(GET fields 6 stamp_date)
  list(GET fields 7 stamp_commit)
  set(stamp "${stamp_date}\n${stamp_commit}\n")
  set(setting)
  if(NOT environment STREQUAL "-")
    string(REPLACE "," ";" setting "${environment}")
  endif()
  # Each case writes anew: an unchanged text is not written again.
  file(REMOVE "${WORK}/build_stamp.h" "${WORK}/source_date.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=SOURCE_DATE_EPOCH ${setting}
            "${CMAKE_COMMAND}" "-DSOURCE_DIR=${WORK}/${source}" "-DHEADER=${WORK}/build_stamp.h"
            "-DSTAMP=${WORK}/source_date.txt" "-DFROM_COMMIT=${from_commit}" -P "${SCRIPT}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  set(expected_header "#define VELLUMARK_BUILD_DATE ${date}\n#define VELLUMARK_BUILD_TIME ${time}\n")
  if(NOT result EQUAL 0)
    message("${name}: the script failed: ${errors}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  file(READ "${WORK}/build_stamp.h" header)
  file(READ "${WORK}/source_date.txt" written)
  string(FIND "${header}" "${expected_header}" at)
  if(at EQUAL -1 OR NOT written STREQUAL stamp)
    message("${name}: expected\n${expected_header}${stamp}got\n${header}${written}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# A SOURCE_DATE_EPOCH that is no number fails the build rather than dating it.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=yesterday
          "${CMAKE_COMMAND}" "-DSOURCE_DIR=${WORK}/checkout" "-DHEADER=${WORK}/build_stamp.h"
          "-DSTAMP=${WORK}/source_date.txt" -P "${SCRIPT}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "SOURCE_DATE_EPOCH is 'yesterday'")
  message("SOURCE_DATE_EPOCH=yesterday: status ${result}, said: ${errors}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} build stamp cases failed")
endif()
