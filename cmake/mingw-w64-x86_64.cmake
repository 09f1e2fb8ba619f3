# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64): the POSIX
# thread model, because the tool's workers are std::threads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NIMBREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NIMBREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBREL_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_OBJECT_FORMAT win64)

# The target's libraries: the toolchain's own folder, and the folder the libraries built for
# the target are installed to (NIMBREL_WINDOWS_DEPS, given when configuring).
set(CMAKE_FIND_ROOT_PATH /usr/${NIMBREL_MINGW_TRIPLE})
if(NIMBREL_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${NIMBREL_WINDOWS_DEPS})
endif()
# pkg-config sees only the target's .pc files, never the build machine's: a library found on the
# build machine would otherwise be taken for the target's (and an optional one that is not built
# for the target is then simply not found). The compiler checks read this file again in the same
# process, so they are given the folder too and leave the setting as it is.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMBREL_WINDOWS_DEPS)
set(_nimbrel_pc_dirs /usr/${NIMBREL_MINGW_TRIPLE}/lib/pkgconfig)
if(NIMBREL_WINDOWS_DEPS)
    list(PREPEND _nimbrel_pc_dirs ${NIMBREL_WINDOWS_DEPS}/lib/pkgconfig)
endif()
string(REPLACE ";" ":" _nimbrel_pc_dirs "${_nimbrel_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_nimbrel_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only, so the program is one file.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
