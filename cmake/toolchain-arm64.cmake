# The arm64 (aarch64) agent, built on x86-64 with Debian's cross compiler
# (g++-aarch64-linux-gnu). Programs of this build that run here
# (tools/package) do so under qemu-user.
#
# The C library is arm64's own from dpkg's multiarch (libc6-dev:arm64, in
# /usr/include/aarch64-linux-gnu and /usr/lib/aarch64-linux-gnu), which
# dpkg keeps at the version of this machine's glibc, so that both agents
# carry the same one. The cross compiler's own copy (libc6-dev-arm64-cross)
# stays at Debian 12's first glibc, and would come first in its search
# paths: its headers are left out of the list, and its libraries come after
# the multiarch ones. The C++ runtime stays the cross compiler's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(xm_multiarch /usr/lib/aarch64-linux-gnu)
if(NOT EXISTS ${xm_multiarch}/libc.a OR NOT EXISTS /usr/include/aarch64-linux-gnu/bits)
  message(FATAL_ERROR "no arm64 C library from multiarch: tools/install-deps arm64 installs libc6-dev:arm64")
endif()

# The compiler's own header search list, without the cross C library's
# folder, and the multiarch C headers where the list ends.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE xm_search RESULT_VARIABLE xm_status)
if(NOT xm_status EQUAL 0 OR NOT xm_search MATCHES "#include <...> search starts here:\n(.*)\nEnd of search list")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} did not say where it looks for headers")
endif()
string(REGEX REPLACE "[ \t]*\n[ \t]*" ";" xm_search "${CMAKE_MATCH_1}")
set(xm_include_flags "-nostdinc")
foreach(dir ${xm_search})
  string(STRIP "${dir}" dir)
  get_filename_component(dir "${dir}" REALPATH)
  if(NOT dir STREQUAL "/usr/aarch64-linux-gnu/include" AND NOT dir MATCHES "^/usr(/local)?/include")
    string(APPEND xm_include_flags " -isystem ${dir}")
  endif()
endforeach()
string(APPEND xm_include_flags " -isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
set(CMAKE_CXX_FLAGS_INIT "${xm_include_flags}")
# -B for the start files (crt1.o), -L for libc.a and libm.a.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${xm_multiarch}/ -L${xm_multiarch}")
