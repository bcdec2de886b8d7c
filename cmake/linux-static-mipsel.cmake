# Static Linux build for mipsel machines with Debian's mipsel-linux-gnu cross compiler
# (package g++-mipsel-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(cross_triple mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-cross.cmake)

# Position-dependent code for the one static executable (-mno-shared: no
# $gp set-up in every function, no call through the GOT): some 25 KB less,
# which keeps the command within 1 MiB.
string(APPEND CMAKE_C_FLAGS_INIT " -mno-shared")
string(APPEND CMAKE_CXX_FLAGS_INIT " -mno-shared")
