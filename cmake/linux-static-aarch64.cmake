# Static Linux build for aarch64 machines with Debian's aarch64-linux-gnu cross compiler
# (package g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-cross.cmake)
