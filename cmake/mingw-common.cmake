# Shared by the mingw-w64 toolchain files; they set quorvel_mingw_arch first.
set(triplet ${quorvel_mingw_arch}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${quorvel_mingw_arch})
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static FFmpeg, x264 and dav1d built by scripts/windows_deps.sh, which keeps
# them outside the clone.
if(DEFINED ENV{QUORVEL_WINDOWS_DEPS})
  set(quorvel_deps_root "$ENV{QUORVEL_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(quorvel_deps_root "$ENV{XDG_CACHE_HOME}/quorvel/windows")
else()
  set(quorvel_deps_root "$ENV{HOME}/.cache/quorvel/windows")
endif()
set(QUORVEL_WINDOWS_DEPS_DIR "${quorvel_deps_root}/${triplet}" CACHE PATH
    "Static Windows libraries for hb.exe (made by scripts/windows_deps.sh)")

# pkg-config must not hand the host's libraries to the cross build.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEL_WINDOWS_DEPS_DIR}/lib/pkgconfig:/usr/${triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
