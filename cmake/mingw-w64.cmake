# Cross build of the Windows program with mingw-w64 on Linux:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The -posix compilers give std::mutex and std::thread, which GoogleTest
# needs and the win32-thread compilers lack.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 tree only; programs run
# during the build (wine, the host's tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into the executable: vellumark.exe and
# the tests need no mingw DLL beside them, only the system's own. The PE
# header gets no link time, so that the release builds the same bytes twice.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Without SOURCE_DATE_EPOCH in the environment, the build's date is that of
# the commit being built (see CMakeLists.txt).
set(SOURCE_DATE_FROM_COMMIT ON)

# Tests and test discovery run the programs under wine, in one prefix for the
# whole build folder: a prefix's first start takes seconds, later ones do
# not. No debug channels, and no offer to install Mono or Gecko.
set(WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
#
# Wine's loader sits at a fixed address, and the kernel starts its heap at
# random up to 1 GB above it. About one start in two thousand the heap takes
# the page wine keeps for Windows' shared user data (0x7ffe0000), and wine
# ends at once with status 1, printing nothing: a test failed for no reason.
# With the address layout left unrandomized (setarch -R, where the system
# lets a process ask for it) the heap begins just above the loader every
# time, in wine and in every program it starts.
execute_process(COMMAND setarch -R true RESULT_VARIABLE unrandomized OUTPUT_QUIET ERROR_QUIET)
set(WINE_UNRANDOMIZED)
if(unrandomized EQUAL 0)
  set(WINE_UNRANDOMIZED setarch -R)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${WINE_UNRANDOMIZED} env "WINEPREFIX=${WINE_PREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
