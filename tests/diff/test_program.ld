/* The differential test programs: code from 0x40000000, where our board
   enters an image, and the results area after it. qemu-user maps a static
   executable at its link address, so both machines see the same addresses. */
ENTRY(_start)
SECTIONS
{
    . = 0x40000000;
    .text : { *(.text) }
    .data : { *(.data) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) }
}
