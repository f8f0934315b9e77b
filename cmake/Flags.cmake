# Compile flags shared by every target the project builds: product, tools,
# tests, benchmarks and fuzz targets alike.
function(qx_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-psabi)
  if(QX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(QX_SANITIZE)
  add_compile_options(-fsanitize=${QX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QX_SANITIZE})
endif()

# 32-bit builds: stat and readdir must work on large inode numbers and files.
# time_t stays 32 bits wide: its 64-bit entry points need glibc 2.34, above
# the libraries' baseline (cmake/GlibcBaseline.cmake), and the plug-in keeps
# no calendar times.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7)")
  add_compile_options(-mfpu=neon -mfloat-abi=hard)
endif()

if(QX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
