// The look for the x86-64 baseline.
#define LOOK_KERNEL(name) name##Base
#include "look/look_kernel.h"
