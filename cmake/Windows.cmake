# The Windows cross build (cmake --toolchain cmake/toolchain-mingw64.cmake or -mingw32.cmake):
# the host runtime and the plug-in as DLLs beside the C++ runtime they share, and, with the
# suites on, the suites that need no engine and no database plus a small test host, which ctest
# runs under Wine. With KLIVRO_WIN_BIBLIOTECAS, the prefix of third-party libraries that
# scripts/build-windows.sh builds, also the engine, the fiscal services and the EFD import,
# linked statically against that prefix.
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

set(KLIVRO_WIN_BIBLIOTECAS "" CACHE PATH
    "Prefix of the third-party libraries built for Windows (scripts/build-windows.sh)")
if(KLIVRO_WIN_BIBLIOTECAS)
  if(NOT EXISTS ${KLIVRO_WIN_BIBLIOTECAS}/.pronto)
    message(FATAL_ERROR "${KLIVRO_WIN_BIBLIOTECAS} is not a finished library prefix: "
                        "run scripts/build-windows.sh")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${KLIVRO_WIN_BIBLIOTECAS})
  # pkg-config reads only the prefix and answers for a static link (private libraries too).
  set(ENV{PKG_CONFIG_LIBDIR} ${KLIVRO_WIN_BIBLIOTECAS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  find_program(_pkg_config pkg-config REQUIRED)
  set(_estatico ${CMAKE_BINARY_DIR}/pkg-config-estatico)
  file(CONFIGURE OUTPUT ${_estatico}.in CONTENT "#!/bin/sh\nexec ${_pkg_config} --static \"$@\"\n")
  file(COPY_FILE ${_estatico}.in ${_estatico} ONLY_IF_DIFFERENT)
  file(CHMOD ${_estatico} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(PKG_CONFIG_EXECUTABLE ${_estatico} CACHE FILEPATH "" FORCE)
  find_package(PkgConfig REQUIRED)
  # libpq and SQLite as the subsystems name them, with what their static archives need.
  pkg_check_modules(KLIVRO_WIN_PQ REQUIRED IMPORTED_TARGET GLOBAL libpq)
  add_library(PostgreSQL::PostgreSQL INTERFACE IMPORTED GLOBAL)
  target_link_libraries(PostgreSQL::PostgreSQL INTERFACE PkgConfig::KLIVRO_WIN_PQ)
  pkg_check_modules(KLIVRO_WIN_SQLITE REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
  add_library(SQLite::SQLite3 INTERFACE IMPORTED GLOBAL)
  target_link_libraries(SQLite::SQLite3 INTERFACE PkgConfig::KLIVRO_WIN_SQLITE)
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(OPENSSL_ROOT_DIR ${KLIVRO_WIN_BIBLIOTECAS})
  # Windows has none of the book's font families: Debian's files go beside the programs, in
  # fontes/, each family with its licence (the engine looks there).
  set(_fontes ${KLIVRO_WIN_BIN}/fontes)
  file(MAKE_DIRECTORY ${_fontes})
  foreach(_familia dejavu liberation)
    set(_pasta /usr/share/fonts/truetype/${_familia})
    if(_familia STREQUAL "dejavu")
      file(GLOB _ttf ${_pasta}/DejaVuSans-*.ttf ${_pasta}/DejaVuSans.ttf ${_pasta}/DejaVuSansCondensed*.ttf
           ${_pasta}/DejaVuSansMono*.ttf ${_pasta}/DejaVuSerif*.ttf)
      list(FILTER _ttf EXCLUDE REGEX "ExtraLight")
      set(_licenca /usr/share/doc/fonts-dejavu-core/copyright)
    else()
      file(GLOB _ttf ${_pasta}/LiberationSans-*.ttf ${_pasta}/LiberationSerif-*.ttf
           ${_pasta}/LiberationMono-*.ttf)
      set(_licenca /usr/share/doc/fonts-liberation/copyright)
    endif()
    if(NOT _ttf OR NOT EXISTS ${_licenca})
      message(FATAL_ERROR "The ${_familia} fonts are not installed (scripts/build-windows.sh "
                          "installs them)")
    endif()
    file(COPY ${_ttf} DESTINATION ${_fontes})
    configure_file(${_licenca} ${_fontes}/LICENCA-${_familia}.txt COPYONLY)
  endforeach()
  # The C++ runtime shared with the DLLs, everything else inside the program.
  add_subdirectory(engine)
  add_subdirectory(fiscal)
  add_subdirectory(efd)
  add_subdirectory(base)
  # The signature; without libp11 (its sources could not be had) A1 files only.
  add_subdirectory(signature)
endif()

if(KLIVRO_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# What a Windows host is built against: the contract's headers and the runtime's import library.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host
        FILES_MATCHING PATTERN "*.h")
install(FILES $<TARGET_LINKER_FILE:khost> DESTINATION ${CMAKE_INSTALL_LIBDIR})
