# Warnings and sanitizers are set once here and applied per target of our own.
set(KLIVRO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(klivro_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # At -O3, GCC 12 reports std::string and std::variant copies inside the standard library as
  # overlapping, overflowing or uninitialised (GCC bugs 105651, 107138): false positives there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release>:-Wno-restrict;-Wno-maybe-uninitialized;-Wno-stringop-overflow>)
  endif()
  if(KLIVRO_SANITIZE)
    target_compile_options(${target} PRIVATE ${KLIVRO_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${KLIVRO_SANITIZER_FLAGS})
  endif()
endfunction()

# Sources of a folder: every .cpp in it, so that a new file needs no edit here.
function(klivro_sources out dir)
  file(GLOB _s CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${_s} PARENT_SCOPE)
endfunction()

# A source list that is empty in some build (the Windows build leaves some out) becomes one empty
# file, so that its library still builds.
function(klivro_nonempty var)
  if(NOT ${var})
    set(_f ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    set(_body "namespace { [[maybe_unused]] int kEmpty = 0; }\n")
    if(ARGC GREATER 1)
      set(_body "${ARGV1}")
    endif()
    file(WRITE ${_f} "${_body}")
    set(${var} ${_f} PARENT_SCOPE)
  endif()
endfunction()

# What a target may include: a folder of links to the subsystems it may see, and nothing else,
# so that an include across a boundary fails to compile. Tests and benchmarks see the whole tree.
function(klivro_may_include target)
  set(_view ${CMAKE_BINARY_DIR}/include-views/${target})
  file(MAKE_DIRECTORY ${_view})
  foreach(_folder IN LISTS ARGN)
    if(NOT EXISTS ${_view}/${_folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_folder} ${_view}/${_folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${_view})
endfunction()
