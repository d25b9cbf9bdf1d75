# The Windows cross build (cmake --toolchain cmake/toolchain-mingw64.cmake or -mingw32.cmake):
# the host runtime and the plug-in as DLLs beside the C++ runtime they share, and, with the
# suites on, the suites that need no engine and no database plus a small test host, which ctest
# runs under Wine. The engine and the fiscal services need cairo and SQLite built for Windows.
set(KLIVRO_WIN_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KLIVRO_WIN_BIN})
# khost.dll and kTribORLivroApuracaoICMSRJ.dll: the Windows names, without the "lib" prefix.
set_target_properties(khost kTribORLivroApuracaoICMSRJ PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${KLIVRO_WIN_BIN}
  LIBRARY_OUTPUT_DIRECTORY ${KLIVRO_WIN_BIN})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # The stdcall entry points are "_Imprimir@4" in the objects; the export table gets bare names.
  target_link_options(kTribORLivroApuracaoICMSRJ PRIVATE -Wl,--kill-at)
endif()

# One shared C++ runtime for the program, the host runtime and the plug-in: exceptions, strings
# and type information cross between them. Copied beside the DLLs and installed with them.
set(KLIVRO_WIN_RUNTIME "")
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    get_filename_component(_path "${_path}" REALPATH)
    list(APPEND KLIVRO_WIN_RUNTIME ${_path})
  endif()
endforeach()
# Debian ships them with debugging information (libstdc++ 23 MB); the copies go without it.
set(_copies "")
file(MAKE_DIRECTORY ${KLIVRO_WIN_BIN})
foreach(_dll IN LISTS KLIVRO_WIN_RUNTIME)
  get_filename_component(_name ${_dll} NAME)
  if(${_dll} IS_NEWER_THAN ${KLIVRO_WIN_BIN}/${_name})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug -o ${KLIVRO_WIN_BIN}/${_name} ${_dll}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_STRIP} ${_dll} failed")
    endif()
  endif()
  list(APPEND _copies ${KLIVRO_WIN_BIN}/${_name})
endforeach()
install(FILES ${_copies} DESTINATION ${KLIVRO_PLUGIN_DIR})

if(KLIVRO_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# What a Windows host is built against: the contract's headers and the runtime's import library.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host
        FILES_MATCHING PATTERN "*.h")
install(FILES $<TARGET_LINKER_FILE:khost> DESTINATION ${CMAKE_INSTALL_LIBDIR})
