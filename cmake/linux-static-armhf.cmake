# Static Linux build for armhf machines with Debian's arm-linux-gnueabihf cross compiler
# (package g++-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triple arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static-cross.cmake)
