# Static Linux build for x86_64 machines with the build machine's own g++: the
# same self-contained executable as the cross builds, for x86 routers and
# servers whose C library or locale set-up is not this one.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
