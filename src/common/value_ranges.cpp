/*
 * Checks a parameter set's physical values against the ranges its model allows, throwing
 * InvalidValue on the first one out of range. Each key is read through finite_number, which yields
 * nothing for an absent, non-finite or unreadable value, so such values pass unchecked here. The
 * model name picks which keys are checked after tall and rho.
 */
#include "common/value_ranges.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df {

namespace {

// A finite number a value holds (a number, or text that reads as one) and its text as the
// messages show it.
struct Number {
    double value;
    std::string text;
};

// Numbers are shown by their own str(), while text is read with parse_double and shown by
// float_text, so the text '1e3' appears as 1000.0.
std::optional<Number> finite_number(const ParameterSet& params, const std::string& key) {
    const Value* v = params.find(key);
    if (v == nullptr) return std::nullopt;
    double d = 0.0;
    if (v->is_number())
        d = v->as_double();
    else if (!parse_double(v->as_text(), d))
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return Number{d, v->is_number() ? v->str() : float_text(d)};
}

[[noreturn]] void refuse(const std::string& key, const Number& n, const std::string& range) {
    throw InvalidValue("参数 " + key + " 的值 " + n.text + " 超出允许范围：" + range);
}

void at_least_zero(const ParameterSet& params, const std::string& key) {
    if (const auto n = finite_number(params, key); n && n->value < 0.0) refuse(key, *n, key + " ≥ 0");
}

void above_zero(const ParameterSet& params, const std::string& key) {
    if (const auto n = finite_number(params, key); n && !(n->value > 0.0)) refuse(key, *n, key + " > 0");
}

// An absent or unreadable constant takes the solver default. For example, Dmin 0.02 with no D0
// equals the default D0 of 0.02 and is refused.
Number mcv_constant(const ParameterSet& params, const std::string& key, double fallback) {
    return finite_number(params, key).value_or(Number{fallback, float_text(fallback)});
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void check_physical_ranges(const ParameterSet& params) {
    above_zero(params, "tall");
    above_zero(params, "rho");

    const Value* model_value = params.find("model");
    // The name is lowered in ASCII only, so Voellmy and VOELLMY match. An absent model gives empty
    // text, and a model that matches no branch is checked only for tall and rho.
    const std::string model = model_value ? lower_ascii(model_value->str()) : std::string();
    if (model == "voellmy") {
        at_least_zero(params, "mu");
        above_zero(params, "xi");
    } else if (model == "coulomb") {
        at_least_zero(params, "coh");
        // phi is in degrees, and exactly 90 is refused.
        if (const auto phi = finite_number(params, "phi"); phi && !(phi->value >= 0.0 && phi->value < 90.0))
            refuse("phi", *phi, "0 ≤ phi < 90（单位：度）");
        if (const auto lw = finite_number(params, "lamb_w"); lw && !(lw->value >= 0.0 && lw->value <= 1.0))
            refuse("lamb_w", *lw, "0 ≤ lamb_w ≤ 1");
        at_least_zero(params, "rain_intensity");
        at_least_zero(params, "rain_duration");
    } else if (model == "mcv") {
        above_zero(params, "xi");
        at_least_zero(params, "coh");
        // Each of the four keys must be zero or more when it is given.
        for (const char* key : {"D0", "Dmin", "frag_rate", "mu_min"}) at_least_zero(params, key);
        const Number d0 = mcv_constant(params, "D0", kMcvDefaultD0);
        const Number dmin = mcv_constant(params, "Dmin", kMcvDefaultDmin);
        // The breakage ratio divides by D0 - Dmin.
        if (d0.value == dmin.value)
            throw InvalidValue("参数 D0 的值 " + d0.text + " 等于 Dmin 的值 " + dmin.text +
                               "，超出允许范围：D0 ≠ Dmin");
        const Number mu_min = mcv_constant(params, "mu_min", kMcvDefaultMuMin);
        const Number mu_max = mcv_constant(params, "mu_max", kMcvDefaultMuMax);
        // Equal values pass; only a minimum above the maximum is refused.
        if (mu_min.value > mu_max.value)
            throw InvalidValue("参数 mu_min 的值 " + mu_min.text + " 大于 mu_max 的值 " + mu_max.text +
                               "，超出允许范围：mu_min ≤ mu_max");
    }
}

}  // namespace df
