# add_firmware_image(NAME SOURCES src... LINKER_SCRIPT file [LIBRARIES lib...]
#                    [FLOAT_FORMATTING])
#
# Links NAME.elf from the sources (plus the given libraries) with the linker
# script, then writes NAME.bin: the raw memory image from 0x40000000, and
# prints the image's size. Both land in FIRMWARE_IMAGE_DIR.
# newlib is built with its full formatted I/O, floating point included, so
# every image has %f/%e/%g; FLOAT_FORMATTING is still accepted and changes
# nothing.
function(add_firmware_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FLOAT_FORMATTING" "LINKER_SCRIPT" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES OR NOT arg_LINKER_SCRIPT)
    message(FATAL_ERROR "add_firmware_image(${name}): SOURCES and LINKER_SCRIPT are required")
  endif()
  if(NOT name IN_LIST FIRMWARE_IMAGES)
    message(FATAL_ERROR "add_firmware_image(${name}): add ${name} to firmware/images.cmake")
  endif()
  get_filename_component(script ${arg_LINKER_SCRIPT} ABSOLUTE)

  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${name}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${FIRMWARE_IMAGE_DIR}
    # A rebuilt runtime relinks every image.
    LINK_DEPENDS "${script};${MIPS1_RUNTIME_ARCHIVES}")
  target_link_options(${name} PRIVATE -T${script} -Wl,-Map=${FIRMWARE_IMAGE_DIR}/${name}.map)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${FIRMWARE_IMAGE_DIR}/${name}.bin
    COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
    BYPRODUCTS ${FIRMWARE_IMAGE_DIR}/${name}.bin
    VERBATIM)
endfunction()
