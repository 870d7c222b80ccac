# cmake -DSOURCE_DIR=<dir> -DHEADER=<file> -DSTAMP=<file> [-DFROM_COMMIT=ON]
#       -P write_build_stamp.cmake
# Run by every build, so that a new commit is never built with the last one's
# date: HEADER gets the banner's date and time, STAMP the date as seconds
# since 1970 and the commit, one to a line (empty where unknown). Each file is
# written only when its text changes, so that an unchanged date compiles
# nothing again.
#
# The date is SOURCE_DATE_EPOCH's from the environment where it is set; else,
# with FROM_COMMIT, the commit's own (committer) date, so that one commit
# builds the same bytes at any time. The commit is read from
# source_commit.txt, which `git archive` fills in (export-subst), else from
# git in a checkout. With no date known the header leaves the banner to the
# compiler's __DATE__ and __TIME__, the time of the build.

set(epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds since 1970")
  endif()
endif()

set(commit "")
set(commit_epoch "")
if(FROM_COMMIT)
  file(STRINGS "${SOURCE_DIR}/cmake/source_commit.txt" archived LIMIT_COUNT 1)
  if(archived MATCHES "^([0-9a-f]+) ([0-9]+)$")
    set(commit "${CMAKE_MATCH_1}")
    set(commit_epoch "${CMAKE_MATCH_2}")
  else()
    find_program(GIT git)
    # Only the source's own repository counts, not one it was unpacked into.
    if(GIT)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                      OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(GIT AND NOT failed)
      get_filename_component(top "${top}" REALPATH)
      get_filename_component(source "${SOURCE_DIR}" REALPATH)
    endif()
    if(GIT AND NOT failed AND top STREQUAL source)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 "--format=%H %ct"
                      OUTPUT_VARIABLE logged RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT failed AND logged MATCHES "^([0-9a-f]+) ([0-9]+)$")
        set(commit "${CMAKE_MATCH_1}")
        set(commit_epoch "${CMAKE_MATCH_2}")
        # Tracked files changed since the commit: the build is not the commit's.
        execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
        if(failed OR NOT changes STREQUAL "")
          string(APPEND commit " with local changes")
        endif()
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    set(epoch "${commit_epoch}")
  endif()
  if(epoch STREQUAL "")
    message(STATUS "No SOURCE_DATE_EPOCH and no commit found in ${SOURCE_DIR}: "
                   "the build is dated now, and builds the same bytes no second time")
  endif()
endif()

if(epoch STREQUAL "")
  set(date __DATE__)
  set(time __TIME__)
else()
  # As __DATE__ and __TIME__ give them: "Jan  5 2025" (the day padded with a
  # blank, the month in English whatever the locale) and "12:00:00", in UTC.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP parts "%m;%d;%Y;%H:%M:%S" UTC)
  list(GET parts 0 month)
  list(GET parts 1 day)
  list(GET parts 2 year)
  list(GET parts 3 time)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month "${month} - 1")
  list(GET months ${month} month)
  string(REGEX REPLACE "^0" " " day "${day}")
  set(date "\"${month} ${day} ${year}\"")
  set(time "\"${time}\"")
endif()

function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

write_if_changed("${HEADER}" "// Made by the build (cmake/write_build_stamp.cmake): the banner's date and time.
#define VELLUMARK_BUILD_DATE ${date}
#define VELLUMARK_BUILD_TIME ${time}
")
write_if_changed("${STAMP}" "${epoch}\n${commit}\n")
