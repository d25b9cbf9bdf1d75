# Windows 32-bit x86 cross build:
#   cmake -S . -B build-win32 --toolchain cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KLIVRO_MINGW_TRIPLE i686-w64-mingw32)
# Doubles computed in SSE2 registers, as on x86-64: the x87 unit's 80-bit intermediates would make
# sums of amounts round differently from the 64-bit build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
