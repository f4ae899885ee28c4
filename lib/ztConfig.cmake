# find_package(zt): the imported targets zt::zt (libzt.so) and zt::zt_static
# (libzt.a), each with the include directory of zt.h.  libzt.a needs the
# threads library, which zt::zt_static names as Threads::Threads.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/ztTargets.cmake)
