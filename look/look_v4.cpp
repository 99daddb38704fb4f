// The look for x86-64-v4 (AVX-512).
#define LOOK_KERNEL(name) name##V4
#include "look/look_kernel.h"
#include "look/look_rows.h"
#include "look/look_row_kernel.h"
