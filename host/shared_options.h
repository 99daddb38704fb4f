// The values several commands take (--threads, --bits, the look, ...), parsed once, and the
// one way they reach a command's own options.
#pragma once

#include "host/render/render.h"

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

namespace trellion {

// The values several commands take, each declared once for every command that takes it.
struct SharedOptions {
    int threads = 0;  // 0: every core
    int bits = 0;     // 0: the command's own default
    bool quiet = false;
    bool overwrite = false;
    uint64_t max_pixels = kDefaultMaxPixels;
    std::string format;  // of "-", standard input or output
    bool bits_given = false;
    bool max_pixels_given = false;
    std::map<std::string, std::string> typed;  // the look as given on the command line, by option name
    std::map<std::string, std::string> given;  // and the preset's where the command line is silent
};

// Copies the shared values into a command's options: each one the options have a field of
// that name for, and those of the render a command's options hold (`render`).
template <class Options> void take_shared(const SharedOptions& shared, Options& options)
{
    // A field is set only where Options has it: the selector is then callable.
    auto set = [&options](auto field, const auto& value) {
        if constexpr (std::is_invocable_v<decltype(field), Options&>) field(options) = value;
    };
    set([](auto& o) -> decltype((o.threads)) { return o.threads; }, shared.threads);
    // 0 leaves the command's own default, which is not 0 for every command.
    if (shared.bits != 0) set([](auto& o) -> decltype((o.bits)) { return o.bits; }, shared.bits);
    set([](auto& o) -> decltype((o.quiet)) { return o.quiet; }, shared.quiet);
    set([](auto& o) -> decltype((o.overwrite)) { return o.overwrite; }, shared.overwrite);
    set([](auto& o) -> decltype((o.max_pixels)) { return o.max_pixels; }, shared.max_pixels);
    set([](auto& o) -> decltype((o.format)) { return o.format; }, shared.format);
    set([](auto& o) -> decltype((o.bits_given)) { return o.bits_given; }, shared.bits_given);
    set([](auto& o) -> decltype((o.max_pixels_given)) { return o.max_pixels_given; }, shared.max_pixels_given);
    set([](auto& o) -> decltype((o.typed)) { return o.typed; }, shared.typed);
    set([](auto& o) -> decltype((o.given)) { return o.given; }, shared.given);
    auto render = [](auto& o) -> decltype((o.render)) { return o.render; };
    if constexpr (std::is_invocable_v<decltype(render), Options&>) take_shared(shared, render(options));
}

}  // namespace trellion
