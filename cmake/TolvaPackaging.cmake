# Installation as a CMake package (find_package(tolva_models), tolva::models)
# and the Debian package built by `cpack` / the `package` target.
# The components add their own targets and headers to the tolva_models export
# set; this file installs the export set, the package configuration and the
# version file, and sets up CPack.

include(CMakePackageConfigHelpers)

set(TOLVA_PACKAGE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tolva_models")

install(EXPORT tolva_models
  NAMESPACE tolva::
  FILE tolva_modelsTargets.cmake
  DESTINATION "${TOLVA_PACKAGE_CMAKE_DIR}")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/tolva_modelsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/tolva_modelsConfig.cmake"
  INSTALL_DESTINATION "${TOLVA_PACKAGE_CMAKE_DIR}")
# Before 1.0 a new minor version may change the library's interface.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/tolva_modelsConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/tolva_modelsConfig.cmake"
  "${PROJECT_BINARY_DIR}/tolva_modelsConfigVersion.cmake"
  DESTINATION "${TOLVA_PACKAGE_CMAKE_DIR}")

# One Debian package with the executables, the manual page, and the library
# with its headers and CMake package.
set(TOLVA_PACKAGE_MAINTAINER "Seed 4569c180 maintainers <maintainers@users.noreply.c-seed-4569c180.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolva-siglip-inspect)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TOLVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "check SigLIP checkpoints: complete, consistent, every problem at once")
set(CPACK_PACKAGE_DESCRIPTION
  "tolva-siglip-inspect reads a model directory (config.json and model.safetensors)
and proves that the weight file holds every tensor that a SigLIP vision encoder
of the configured geometry needs, each with exactly the implied shape, then
counts the vision parameters. It reads only the safetensors header (names,
shapes, element types and offsets), never tensor values.
.
tolva check reads a SigLIP or SigLIP2 checkpoint as it is published (every
config.json layout, keys left to the reference defaults, single or sharded
weights, the text tower) and reports every problem at once, as a human report
or one JSON object per directory; many directories are checked in parallel.
.
The package also holds tolva-make-checkpoint, which writes SigLIP-shaped test
checkpoints of any geometry, and the static tolva_models C++ library with its
headers and CMake package (find_package(tolva_models), target tolva::models).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")
# Executables are stripped; CMake never strips static libraries.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies (libc6, libstdc++6, libgcc-s1) come from the
# executables themselves, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
