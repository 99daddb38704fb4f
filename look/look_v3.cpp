// The look for x86-64-v3 (AVX2).
#define LOOK_KERNEL(name) name##V3
#include "look/look_kernel.h"
#include "look/look_rows.h"
#include "look/look_row_kernel.h"
