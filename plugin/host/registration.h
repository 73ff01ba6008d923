// What a host reads from the module file before it ever calls it: two
// registration records, type "PIMI" and type "_ZKIF", both id 1, as PE
// resources on Windows and as two named ELF sections natively. Their items
// are in resources/zerov_resources.h; a host checks the name and sizes here.
//
// Macros only: the resource compiler reads this file too.
#ifndef ZEROV_HOST_REGISTRATION_H
#define ZEROV_HOST_REGISTRATION_H

// The format name both records carry, zero-terminated at offset 2.
#define ZEROV_FORMAT_NAME "CompuServe GIF"

#define ZEROV_REGISTRATION_ID 1
#define ZEROV_PIMI_SIZE 91
#define ZEROV_KIND_SIZE 17

// The sections of a native module that carry the two records.
#define ZEROV_PIMI_SECTION "zerov_pimi"
#define ZEROV_KIND_SECTION "zerov_zkif"

#endif  // ZEROV_HOST_REGISTRATION_H
