// The shortcut checks at x86-64-v3 (built with -march=x86-64-v3): blocks of 4.
#define ROW_SHORTCUTS_LEVEL V3
#include "tests/look/row_shortcuts_checks.h"
