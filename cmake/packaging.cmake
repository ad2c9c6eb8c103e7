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

# The companions' folder is what tells the launcher it runs installed.
install(DIRECTORY DESTINATION libexec/quorvel)
if(WIN32 AND NOT QUORVEL_HAVE_CONVERTER)
  # A Windows package without hb.exe would answer every conversion with
  # "could not be started": refuse to make one.
  install(CODE "message(FATAL_ERROR \"no hb.exe in this build: run bash scripts/windows_deps.sh, then configure again\")")
endif()

# The licences and third-party notices travel in every package.
function(quorvel_source_package_of variable package_pattern)
  set(${variable} "(the version installed on the build machine)" PARENT_SCOPE)
  find_program(dpkg_query dpkg-query)
  if(dpkg_query)
    execute_process(COMMAND ${dpkg_query} -W "-f=\${source:Package} \${source:Version}\n" ${package_pattern}
                    OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed)
    string(REGEX MATCH "^[^\n]+" first "${found}")
    if(NOT failed AND first)
      set(${variable} "${first}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(quorvel_licenses ${PROJECT_BINARY_DIR}/generated/licenses)
if(WIN32)
  set(quorvel_package_system "Windows, ${CPACK_SYSTEM_NAME}")
  set(quorvel_linking_note "hb.exe contains them: it is linked statically.")
  set(quorvel_build_note "scripts/windows_deps.sh in quorvel's source builds them from these sources\nand gives their configuration.")
  set(versions "")
  if(EXISTS "${QUORVEL_WINDOWS_DEPS_DIR}/source-versions.txt")
    file(STRINGS "${QUORVEL_WINDOWS_DEPS_DIR}/source-versions.txt" versions)
  endif()
  foreach(line IN LISTS versions)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 version)
    set(quorvel_${name}_source "${name} ${version}")
  endforeach()
  file(GLOB third_party_licenses "${QUORVEL_WINDOWS_DEPS_DIR}/share/licenses/*")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/third_party_notices.txt.in
                 ${quorvel_licenses}/THIRD_PARTY_NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${quorvel_licenses}/LICENSE.txt COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/host_guide.txt ${quorvel_licenses}/HOST_GUIDE.txt
                 NEWLINE_STYLE CRLF)
  install(FILES ${quorvel_licenses}/LICENSE.txt ${quorvel_licenses}/THIRD_PARTY_NOTICES.txt
                ${quorvel_licenses}/HOST_GUIDE.txt DESTINATION .)
  install(FILES ${third_party_licenses} DESTINATION licenses)
else()
  set(quorvel_package_system "Linux")
  set(quorvel_linking_note
      "hb uses the system's shared libraries, which the .deb names as dependencies.")
  set(quorvel_build_note "On Linux these are Debian's own builds of those sources.")
  quorvel_source_package_of(quorvel_ffmpeg_source "libavcodec[0-9]*")
  quorvel_source_package_of(quorvel_x264_source "libx264-[0-9]*")
  quorvel_source_package_of(quorvel_dav1d_source "libdav1d[0-9]*")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/third_party_notices.txt.in
                 ${quorvel_licenses}/notices.txt @ONLY)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE own_license)
  file(READ ${quorvel_licenses}/notices.txt notices)
  file(WRITE ${quorvel_licenses}/copyright "quorvel\n\n${own_license}\n\n${notices}")
  install(FILES ${quorvel_licenses}/copyright DESTINATION share/doc/quorvel)
endif()

include(CPack)
