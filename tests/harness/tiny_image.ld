ENTRY(_start)
SECTIONS
{
    /* RAM starts at 0x40000000; a test image may be linked elsewhere on purpose. */
    . = DEFINED(image_base) ? image_base : 0x40000000;
    .text : { *(.text*) }
    .data : { *(.rodata*) *(.data*) }
    .bss : { *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) }
}
