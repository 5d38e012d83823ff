# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# variant, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVOLEN_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TAVOLEN_MINGW_PREFIX}-gcc-posix ${TAVOLEN_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVOLEN_MINGW_PREFIX}-g++-posix ${TAVOLEN_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${TAVOLEN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVOLEN_MINGW_PREFIX})
# Host tools may run; libraries and headers come from the target only, so the
# host's /usr/include never slips into a Windows compile.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
