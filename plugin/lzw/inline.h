// For the coders' own files only. Their loops are written as small steps
// that must all be inlined into the loop: a step left as a call would take
// the loop's state out of the registers.
#pragma once

#define ZV_INLINE inline __attribute__((always_inline))
