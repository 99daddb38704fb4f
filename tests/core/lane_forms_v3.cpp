// The lane forms for x86-64-v3, where the limits are AVX's min and max instructions.
#define LANE_FORMS laneFormsV3
#include "tests/core/lane_forms_body.h"
