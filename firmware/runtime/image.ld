/* Image layout: linked to run at 0x40000000 and entered at its first word;
 * the processor takes every exception at 0x40000080. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

/* Initial stack pointer, 0x80000000 - 0x1010; the stack grows down from
 * here and the heap grows up from _end toward it. */
stack_ptr = 0x7FFFEFF0;

SECTIONS
{
    .start 0x40000000 : { KEEP(*(.start)) }

    /* Zero bytes in the image; start-up copies the vector stub into the
     * first 16. */
    .exc_vector 0x40000080 : {
        _exc_vect_start = .;
        _xcpt_vector_tbl = .;
        KEEP(*(.exc_vector))
        _exc_vect_end = .;
    }
    ASSERT(_exc_vect_end - _exc_vect_start == 64, "the exception vector area is 64 bytes")

    .init 0x400000C0 : { KEEP(*(.init)) }

    /* init, _terminate, the stub and the exception entry come first. */
    .text : {
        _ftext = .;
        KEEP(*(.boot.text))
        *(.text .text.* .gnu.linkonce.t.*)
    }
    .fini : { KEEP(*(.fini)) }
    .rodata : { *(.rodata .rodata.* .gnu.linkonce.r.*) }
    .eh_frame : { KEEP(*(.eh_frame)) }
    .MIPS.abiflags : { *(.MIPS.abiflags) }
    .reginfo : { *(.reginfo) }

    . = ALIGN(0x1000);
    .ctors : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        KEEP(*(.ctors))
    }
    .dtors : {
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
        KEEP(*(.fini_array))
        KEEP(*(.dtors))
    }
    .jcr : { KEEP(*(.jcr)) }
    .data : {
        KEEP(*(.data.argv))
        *(.data .data.* .gnu.linkonce.d.*)
    }
    _gp = ALIGN(16) + 0x7FF0;
    .sdata : { *(.sdata .sdata.* .lit8 .lit4) }

    . = ALIGN(4);
    _fbss = .;
    __bss_start = .;
    _edata = .;
    .sbss : { *(.sbss .sbss.* .scommon) }
    .bss : {
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
    }
    _end = .;
    end = .;

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.pdr) *(.gnu.attributes) }
}
