# Static Linux build for mipsel machines with Debian's mipsel-linux-gnu cross compiler
# (package g++-mipsel-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(cross_triple mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-cross.cmake)
