// Settings of the look for tests, benchmarks and fuzzers, built by the parameters' names from
// the effect's own table, never by position:
//
//   Settings().with("X-Process Type", "E6C41").with("Brightness", 1.4).info(1920, 1080)
//
// A name is the parameter's name as the effect shows it ("Vignetting Radius"); a pop-up takes
// a choice's text or its number. A name or a choice the effect does not have ends the program
// with a message, so a misspelt setting cannot pass as another. Values are not held to the
// parameters' ranges: tests give what no host should send on purpose.
// Needs the string table (link trellion_strings, which brings the core's reading of choices).
#pragma once

#include "api/LookInfo.h"
#include "core/param_text.h"
#include "plugin/Trellion_Params.h"
#include "plugin/Trellion_Strings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace trellion_test {

[[noreturn]] inline void settings_error(const char* what, const char* name)
{
    std::fprintf(stderr, "Settings: %s \"%s\"\n", what, name);
    std::abort();
}

// The row of the parameter called name.
inline const ParamRow& param_row(const char* name)
{
    for (const ParamRow& row : kParams)
        if (std::strcmp(GetStringPtr(row.name), name) == 0) return row;
    settings_error("the effect has no parameter", name);
}

inline int param_index(const char* name)
{
    return static_cast<int>(&param_row(name) - kParams);
}

// Choice number (from 1) of a pop-up's choice text, as the effect's list spells it.
inline int choice_number(const ParamRow& row, const char* choice)
{
    const std::vector<std::string> choices = splitChoices(GetStringPtr(row.choices));
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == choice) return static_cast<int>(i + 1);
    settings_error("no such choice", choice);
}

class Settings {
public:
    // Every parameter at the effect's default.
    Settings()
    {
        for (int i = 0; i < kParamCount; ++i) values_[i] = kParams[i].dflt;
    }

    // A slider's number, or a pop-up's choice number (which must then be whole).
    Settings& with(const char* name, double value)
    {
        const ParamRow& row = param_row(name);
        if (row.type == FX_PARAM_POPUP && !(value == std::trunc(value)))
            settings_error("a pop-up takes whole choices:", name);
        values_[&row - kParams] = value;
        return *this;
    }
    Settings& with(const char* name, int value) { return with(name, static_cast<double>(value)); }

    // A pop-up's choice by its text.
    Settings& with(const char* name, const char* choice)
    {
        const ParamRow& row = param_row(name);
        if (row.type != FX_PARAM_POPUP) settings_error("not a pop-up:", name);
        values_[&row - kParams] = choice_number(row, choice);
        return *this;
    }

    double value(const char* name) const { return values_[param_index(name)]; }

    // Parameter i + 1's value, in the effect's order, as the effect's render reads them.
    const double (&values() const)[kParamCount] { return values_; }

    // The LookInfo the effect makes of these values for a layer of width x height at full
    // resolution; without a layer the geometry is zero.
    LookInfo info(double width = 0, double height = 0) const { return MakeLookInfo(values_, width, height); }

private:
    double values_[kParamCount];
};

}  // namespace trellion_test
