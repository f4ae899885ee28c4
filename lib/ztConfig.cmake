# find_package(zt): the imported targets zt::zt (libzt.so) and zt::zt_static
# (libzt.a), each with the include directory of zt.h.
include(${CMAKE_CURRENT_LIST_DIR}/ztTargets.cmake)
