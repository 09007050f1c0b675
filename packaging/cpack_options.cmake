# Read by cpack before it builds a package. The program looks for its start-up files in the
# data directory named when it was built, so a package for /usr needs a build for /usr.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_WEXLA_INSTALL_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
    "this build installs into ${CPACK_WEXLA_INSTALL_PREFIX}, the package into "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: configure the build with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
