# Sourced before running anything built with the sanitizers: every report stops the program,
# leaks count as reports, and a report exits with a status of its own (86) so that a test of a
# program's exit status cannot take a report for an ordinary failure.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS=halt_on_error=1:fast_unwind_on_malloc=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1
export LSAN_OPTIONS=exitcode=86:suppressions=$here/lsan.supp:print_suppressions=0
# A ThreadSanitizer build reports in the same way.
export TSAN_OPTIONS=halt_on_error=1:exitcode=86:second_deadlock_stack=1:suppressions=$here/tsan.supp
