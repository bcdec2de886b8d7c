# Shared part of the static Linux builds (routers and small boards): one
# self-contained executable that loads nothing at run time, as small as the
# compiler can make it. Included by the per-machine toolchain files:
#   cmake -S . -B build/static/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-static-aarch64.cmake
# scripts/build-static.sh builds and packs all of them.

# Every function and object in a section of its own, so that the linker can
# drop what nothing calls, from the program and from the C and C++ run times.
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections -Wl,-O1")

# Built by size, not by speed: the command waits on the phone, not on itself.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type")
endif()

# Self-contained executables: no iconv, no locale files (platform/), a lean
# handler for uncaught exceptions.
set(RIVAZIVOV_STATIC ON CACHE BOOL "Build self-contained static executables")
set(RIVAZIVOV_TESTS OFF CACHE BOOL "Build the tests")
