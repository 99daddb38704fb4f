// Parameters as a host keeps them after a plug-in's set-up, made by hand for the tests of the
// host's parsers and listings.
#pragma once

#include "host/module/plugin_host.h"

#include <string>
#include <utility>
#include <vector>

namespace trellion_test {

// A slider whose valid range (and the slider's own) is lo to hi.
inline trellion::ParamInfo slider(const char* name, float lo, float hi, float dflt)
{
    trellion::ParamInfo p;
    p.type = FX_PARAM_FLOAT_SLIDER;
    p.name = name;
    p.slider.valid_min = p.slider.slider_min = lo;
    p.slider.valid_max = p.slider.slider_max = hi;
    p.slider.dflt = dflt;
    return p;
}

// A pop-up whose default is choice dflt, counted from 1.
inline trellion::ParamInfo popup(const char* name, std::vector<std::string> choices, int dflt)
{
    trellion::ParamInfo p;
    p.type = FX_PARAM_POPUP;
    p.name = name;
    p.choices = std::move(choices);
    p.popup_default = dflt;
    return p;
}

}  // namespace trellion_test
