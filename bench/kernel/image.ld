/* One layout for the bare-metal benchmark images: the board's (at its RAM,
   0x40000000) and gxemul's (in kseg0). The link passes IMAGE_BASE. The entry
   section comes first so that the board's exception vector lands at
   IMAGE_BASE + 0x80. */
ENTRY(_start)
SECTIONS
{
    . = IMAGE_BASE;
    .text : { KEEP(*(.text.entry)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
