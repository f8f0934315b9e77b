# The shipped libraries load on glibc 2.17 and newer: the devices' systems
# carry an older C library than the build machine, updated only with their
# firmware. scripts/check-library.sh holds every library to that baseline
# and tests/oldlibc/ loads them under an older system's C library.
#
# How: the build machine's glibc keeps every older version of a function it
# ever changed, so a library built here can still be bound to those. The
# references that would get a newer version come from three places: our own
# code, the C++ runtime and the unwinder (both linked in statically, built
# against the build machine's glibc). An older C library as the sysroot
# would not do alone: the static C++ runtime would still ask for the new
# functions. So cmake/glibc-baseline.c defines each such name inside the
# library, hidden, and forwards it to its oldest version, or answers from
# older functions where the name itself is new (the steady-clock timed
# wait, the unwinder's table look-up, the single-thread flag, the
# thread_local destructors). One source tree and the same link for the
# plug-in in every plain build, the tests' and the packages' alike.
#
# Two choices go with it: 32-bit builds keep the 32-bit time_t
# (cmake/Flags.cmake; the 64-bit time entry points start at glibc 2.34), and
# the libraries drop unused sections, so that the C++ runtime's
# random_device (arc4random 2.36, getentropy 2.25) stays out.
add_library(qx_glibc_baseline OBJECT ${CMAKE_CURRENT_LIST_DIR}/glibc-baseline.c)
target_compile_options(qx_glibc_baseline PRIVATE -fno-builtin)
qx_target_flags(qx_glibc_baseline)

# The functions glibc-baseline.c forwards unchanged, as __wrap_NAME.
set(QX_GLIBC_FORWARDS pthread_create pthread_detach pthread_join pthread_once pthread_key_create
    __pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific dladdr dlopen)

# qx_glibc_baseline(TARGET): binds the shared library TARGET to the baseline.
# Not in the sanitizer builds, which never ship: their runtimes intercept
# the very thread and stat functions, at the build machine's versions.
function(qx_glibc_baseline target)
  if(QX_SANITIZE)
    return()
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:qx_glibc_baseline>)
  foreach(name IN LISTS QX_GLIBC_FORWARDS)
    target_link_options(${target} PRIVATE -Wl,--wrap=${name})
  endforeach()
  # Before 2.34 the threads and dladdr live in their own libraries, found by
  # name: they are named even though this machine's are empty.
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--push-state,--no-as-needed
                      -l:libpthread.so.0 -l:libdl.so.2 -Wl,--pop-state)
endfunction()
