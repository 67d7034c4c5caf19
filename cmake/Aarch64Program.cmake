# The daemon's program for aarch64: the same tree configured once more in
# build/aarch64 with the cross toolchain, building only dropmoatd.elf, which
# is then copied to build/dropmoatd-aarch64.elf, and for the tests a probe of
# the run time's exec of an image (build/aarch64/zavexec_probe). The image
# packs the program as its second one. Skipped (with a warning) where the
# cross compiler or the arm64 zlib is missing; ./dev installs them.
if(DROPMOAT_FUZZ OR DROPMOAT_SANITIZE)
  return()
endif()
find_program(DROPMOAT_AARCH64_CXX aarch64-linux-gnu-g++)
if(NOT DROPMOAT_AARCH64_CXX OR NOT EXISTS /usr/lib/aarch64-linux-gnu/libz.a)
  message(WARNING "aarch64-linux-gnu-g++ or the arm64 zlib missing: the aarch64 daemon is not built (./dev installs them)")
  return()
endif()
include(ExternalProject)
set(DROPMOATD_AARCH64_ELF ${CMAKE_BINARY_DIR}/dropmoatd-aarch64.elf)
ExternalProject_Add(dropmoatd_aarch64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/aarch64
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DDROPMOAT_PROGRAM_ONLY=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target dropmoatd.elf zavexec_probe
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/dropmoatd.elf ${DROPMOATD_AARCH64_ELF}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${DROPMOATD_AARCH64_ELF} ${CMAKE_BINARY_DIR}/aarch64/zavexec_probe
  USES_TERMINAL_BUILD OFF)
