# Packages from the same tree `cmake --install` lays out:
#   bin/dll_quorvel[.exe]  and  libexec/quorvel/hb.exe
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR quorvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WebM to MP4 conversion launcher and converter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win${CMAKE_SIZEOF_VOID_P}0)
  string(REPLACE "win80" "win64" CPACK_SYSTEM_NAME ${CPACK_SYSTEM_NAME})
  string(REPLACE "win40" "win32" CPACK_SYSTEM_NAME ${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quorvel developers <dev@quorvel.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # FFmpeg's runtime libraries come in through the dependencies dpkg finds.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_PACKAGING_INSTALL_PREFIX /usr)
endif()

# The companions' folder is what tells the launcher it runs installed, so it
# exists even in a package that has no converter yet.
install(DIRECTORY DESTINATION libexec/quorvel)

include(CPack)
