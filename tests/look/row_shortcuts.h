// What each level's build of the row kernel's shortcut checks (row_shortcuts_checks.h) gives
// the test: counts and the first difference found, if any.
#pragma once

struct LookRows;

struct ShortcutReport {
    int checked = 0;    // comparisons made
    int blocks = 0;     // blocks offered a shortcut
    int taken = 0;      // of them, the blocks that took it
    char failure[256];  // empty, or the first difference
    ShortcutReport() { failure[0] = 0; }
};

#define ROW_SHORTCUTS_DECLARE(level)                                                                                   \
    int shortcutLanes##level();                                                                                        \
    void checkPlainContrast##level(ShortcutReport* report);                                                            \
    void checkHalves##level(const LookRows* tints, int tintCount, ShortcutReport* report);                             \
    void checkHsl##level(ShortcutReport* report);                                                                      \
    void checkGeometry##level(const LookRows* layers, int layerCount, ShortcutReport* report);
ROW_SHORTCUTS_DECLARE(Base)
ROW_SHORTCUTS_DECLARE(V3)
ROW_SHORTCUTS_DECLARE(V4)
