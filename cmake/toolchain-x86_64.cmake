# The x86-64 agent, built on this x86-64 machine: the host's own compiler
# (CXX if set, so that the fuzz build can use clang++).
if(NOT DEFINED ENV{CXX})
  set(CMAKE_CXX_COMPILER g++)
endif()
