// The shortcut checks at x86-64-v4 (built with -march=x86-64-v4): blocks of 8.
#define ROW_SHORTCUTS_LEVEL V4
#include "tests/look/row_shortcuts_checks.h"
