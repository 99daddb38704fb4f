// The look's portable build: the x86-64 baseline, and the only build on other platforms.
#define LOOK_KERNEL(name) name##Base
#include "look/look_kernel.h"
#include "look/look_rows.h"
#include "look/look_row_kernel.h"
