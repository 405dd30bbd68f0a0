# The cross-built side of the one configure: the target C runtime (built once
# by toolchain/build-runtime.sh and cached), then the firmware project
# (firmware/) through ExternalProject with cmake/mips1-toolchain.cmake.
#
# Exported to the host side:
#   FIRMWARE_IMAGE_DIR  folder holding every image as NAME.elf and NAME.bin
#   FIRMWARE_IMAGES     the image names (firmware/images.cmake)
#   firmware            the target that builds them (host tests may depend on it)
#   MIPS1_RUNTIME_DIR   the target C runtime (mips-elf/include, mips-elf/lib)
include(ExternalProject)

set(MIPS1_RUNTIME_DIR ${CMAKE_BINARY_DIR}/mips1-runtime)
set(_runtime_stamp ${MIPS1_RUNTIME_DIR}/runtime.stamp)
# The runtime's own make runs with the build's job count: BUILD_JOBS, which
# ./test.sh sets to what it builds with; else CMAKE_BUILD_PARALLEL_LEVEL
# from the environment at configure time; else the host's processor count.
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(_default_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT _default_jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(BUILD_JOBS ${_default_jobs} CACHE STRING "Parallel jobs for the target runtime's build")
add_custom_command(
  OUTPUT ${_runtime_stamp}
  COMMAND ${CMAKE_COMMAND} -E env JOBS=${BUILD_JOBS}
          ${CMAKE_SOURCE_DIR}/toolchain/build-runtime.sh ${MIPS1_RUNTIME_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_runtime_stamp}
  DEPENDS ${CMAKE_SOURCE_DIR}/toolchain/build-runtime.sh
          ${CMAKE_SOURCE_DIR}/toolchain/target-cflags.txt
  COMMENT "MIPS I C runtime (newlib, GCC soft-float and integer helpers)"
  USES_TERMINAL)
add_custom_target(mips1_runtime DEPENDS ${_runtime_stamp})

include(${CMAKE_SOURCE_DIR}/firmware/images.cmake)
set(FIRMWARE_IMAGE_DIR ${CMAKE_BINARY_DIR}/firmware/images)

set(_image_files "")
foreach(_image IN LISTS FIRMWARE_IMAGES)
  list(APPEND _image_files ${FIRMWARE_IMAGE_DIR}/${_image}.elf ${FIRMWARE_IMAGE_DIR}/${_image}.bin)
endforeach()

ExternalProject_Add(firmware
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/firmware
  BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips1-toolchain.cmake
    -DMIPS1_RUNTIME_DIR=${MIPS1_RUNTIME_DIR}
    -DFIRMWARE_IMAGE_DIR=${FIRMWARE_IMAGE_DIR}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # The firmware project tracks its own sources; let it decide every time.
  BUILD_ALWAYS TRUE
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_image_files}
  DEPENDS mips1_runtime
  USES_TERMINAL_CONFIGURE TRUE
  USES_TERMINAL_BUILD TRUE)
