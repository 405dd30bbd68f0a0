# CMake toolchain file for the board's firmware: Debian's mips-linux-gnu GCC
# used freestanding for MIPS I, big-endian, soft-float, non-PIC, against the
# runtime that toolchain/build-runtime.sh builds (pass -DMIPS1_RUNTIME_DIR=).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(MIPS1_CROSS_PREFIX mips-linux-gnu-)
set(CMAKE_C_COMPILER ${MIPS1_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${MIPS1_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${MIPS1_CROSS_PREFIX}gcc)
set(CMAKE_OBJCOPY ${MIPS1_CROSS_PREFIX}objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE ${MIPS1_CROSS_PREFIX}size CACHE FILEPATH "size for the target")

# Compiler checks cannot link a bare-metal program before the runtime exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIPS1_RUNTIME_DIR)

if(NOT MIPS1_RUNTIME_DIR)
  message(FATAL_ERROR "MIPS1_RUNTIME_DIR must point at the output of toolchain/build-runtime.sh")
endif()
set(MIPS1_SYSROOT ${MIPS1_RUNTIME_DIR}/mips-elf)

# The flags shared with the runtime build, one per line in the file.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../toolchain/target-cflags.txt _target_flag_lines)
set(_target_flags "")
foreach(_line IN LISTS _target_flag_lines)
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  string(STRIP "${_line}" _line)
  if(_line)
    string(APPEND _target_flags " ${_line}")
  endif()
endforeach()

# GCC's freestanding headers and newlib's; never glibc's (-nostdinc).
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(_include_flags "-nostdinc -isystem ${_gcc_include} -isystem ${MIPS1_SYSROOT}/include")

# Set on every configure, not only the first (as *_FLAGS_INIT would be), so
# that a change of target-cflags.txt reaches an existing build tree; the
# firmware project reconfigures when the file changes.
set(CMAKE_C_FLAGS "${_target_flags} ${_include_flags}" CACHE STRING "C flags for the board" FORCE)
set(CMAKE_ASM_FLAGS "${_target_flags} ${_include_flags}" CACHE STRING "assembler flags for the board" FORCE)
# Debian's libstdc++ headers are configured for glibc: C headers only.
set(CMAKE_CXX_FLAGS
    "${_target_flags} ${_include_flags} -nostdinc++ -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics"
    CACHE STRING "C++ flags for the board" FORCE)
set(MIPS1_TARGET_FLAGS_FILE ${CMAKE_CURRENT_LIST_DIR}/../toolchain/target-cflags.txt)

# Nothing of the cross compiler's own libraries: its libgcc is mips32r2
# hard-float. The runtime's archives are linked explicitly instead.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -static -no-pie -Wl,--build-id=none -Wl,--fatal-warnings -L${MIPS1_SYSROOT}/lib")
set(_runtime_libs "-Wl,--start-group -lc -lm -lgcc-mips1 -Wl,--end-group")
set(MIPS1_RUNTIME_ARCHIVES
  ${MIPS1_SYSROOT}/lib/libc.a ${MIPS1_SYSROOT}/lib/libm.a ${MIPS1_SYSROOT}/lib/libgcc-mips1.a)
set(CMAKE_C_STANDARD_LIBRARIES "${_runtime_libs}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_runtime_libs}" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${MIPS1_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
