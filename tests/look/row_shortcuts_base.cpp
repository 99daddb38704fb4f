// The shortcut checks at the look's portable level: the only one off x86-64 Linux.
#define ROW_SHORTCUTS_LEVEL Base
#include "tests/look/row_shortcuts_checks.h"
