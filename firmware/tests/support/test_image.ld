/* Memory layout of a test image: loaded and entered at 0x40000000, the
   start of RAM. 0x40000080..0x400000BF is the exception vector area; test
   images take no exceptions, so it stays zero. The heap runs from _end up
   to below the stack, which starts at 0x7FFFEFF0 and grows down. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x40000000;
  .start : { KEEP(*(.text.start)) }

  /* The location counter cannot move back: a start-up that outgrows its
     slot fails the link here. */
  . = 0x40000080;
  .vectors : { LONG(0); . = 0x40; }

  .init : { KEEP(*(.init)) }
  .fini : { KEEP(*(.fini)) }
  .text : { *(.text .text.*) }

  .rodata : { *(.rodata .rodata.*) }
  .MIPS.abiflags : { *(.MIPS.abiflags) }
  .preinit_array : {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  }
  .init_array : {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
  }
  .fini_array : {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
  }

  .data : { *(.data .data.*) }
  /* The o32 ABI's global pointer: 32 KiB into the small-data area. */
  . = ALIGN(16);
  _gp = . + 0x7ff0;
  .sdata : { *(.sdata .sdata.*) }

  . = ALIGN(4);
  __bss_start = .;
  .sbss : { *(.sbss .sbss.* .scommon) }
  .bss : { *(.bss .bss.* COMMON) }
  . = ALIGN(8);
  __bss_end = .;
  _end = .;

  .pdr 0 (INFO) : { *(.pdr) }
  .comment 0 (INFO) : { *(.comment) }
  .gnu.attributes 0 (INFO) : { *(.gnu.attributes) }
  .mdebug.abi32 0 (INFO) : { *(.mdebug.abi32) }
  /DISCARD/ : { *(.reginfo) *(.note.GNU-stack) *(.MIPS.options) }
}
