# Line in to line out through the AC'97 controller, polled: sets the codec's
# mixer (master and PCM out at 0 dB, the ADC on Line In at 0 dB, Line In
# itself kept out of the mix), starts both streams without interrupts and
# copies every new input frame to the output FIFO, for ever.
    .set noreorder
    .set nomacro
    .text
    .globl _start
_start:
    lui     $s0, 0xA004
    ori     $t0, $zero, 0x600 + 4 * 0x02   # master volume: 0 dB, unmuted
    jal     codec_write
    ori     $t1, $zero, 0x0000
    ori     $t0, $zero, 0x600 + 4 * 0x18   # PCM out volume: 0 dB, unmuted
    jal     codec_write
    ori     $t1, $zero, 0x0808
    ori     $t0, $zero, 0x600 + 4 * 0x1A   # record select: Line In, both sides
    jal     codec_write
    ori     $t1, $zero, 0x0404
    ori     $t0, $zero, 0x600 + 4 * 0x1C   # record gain: 0 dB, unmuted
    jal     codec_write
    ori     $t1, $zero, 0x0000
    jal     codec_wait
    nop
    ori     $t0, $zero, 0x30               # output and input streams on
    sw      $t0, 0($s0)
    .globl  copy
copy:
    lw      $t0, 0($s0)
    nop
    andi    $t0, $t0, 0x8                  # a new input frame
    beq     $t0, $zero, copy
    nop
    lw      $t1, 0x80C($s0)
    lw      $t2, 0x810($s0)
    sw      $t1, 0x800($s0)
    sw      $t2, 0x800($s0)
    j       copy
    nop

# Waits for the link, then stores $t1 at offset $t0 of the controller.
codec_write:
    lw      $t2, 0($s0)
    nop
    andi    $t2, $t2, 1
    bne     $t2, $zero, codec_write
    addu    $t3, $s0, $t0
    jr      $ra
    sw      $t1, 0($t3)

codec_wait:
    lw      $t2, 0($s0)
    nop
    andi    $t2, $t2, 1
    bne     $t2, $zero, codec_wait
    nop
    jr      $ra
    nop
