# What the two Windows toolchain files share: Debian's mingw-w64 compilers (posix thread model,
# so that std::thread and std::mutex exist) for the triple KLIVRO_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KLIVRO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KLIVRO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KLIVRO_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KLIVRO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The suites run under Wine; its loader picks the 32- or 64-bit side from the executable.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
