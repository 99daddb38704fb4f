// The two kinds of failure the command line tells apart: a mistake in what was asked
// (exit status 2) and a failure while doing it (exit status 1).
#pragma once

#include <stdexcept>
#include <string>

namespace trellion {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown when SIGINT or SIGTERM asked the work to stop.
struct Interrupted : Failure {
    Interrupted() : Failure("interrupted") { }
};

}  // namespace trellion
