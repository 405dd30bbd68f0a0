// Byte offsets of the exception register frame, shared by the exception
// entry (assembly) and struct xcpt_frame (C++, which checks them).
#ifndef XCPT_LAYOUT_H
#define XCPT_LAYOUT_H

#define XCPT_FRAME_SR 0
#define XCPT_FRAME_CR 4
#define XCPT_FRAME_EPC 8
#define XCPT_FRAME_BADADDR 12
#define XCPT_FRAME_REG(n) (16 + 4 * (n))
#define XCPT_FRAME_MDLO 144
#define XCPT_FRAME_MDHI 148
#define XCPT_FRAME_SIZE 152

// The frame sits this far below the interrupted stack pointer (then rounded
// down to 8 bytes); the handlers' stack grows down from the frame.
#define XCPT_STACK_GAP 0x8000

#endif
