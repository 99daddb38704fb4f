// Compiles the shared lane-form body as laneFormsBase, the baseline build.
#define LANE_FORMS laneFormsBase
#include "tests/core/lane_forms_body.h"
