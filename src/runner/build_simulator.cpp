// Building the solver from the case's parameter set.

#include <algorithm>
#include <cctype>

#include "common/errors.hpp"
#include "common/user_text.hpp"
#include "runner/param_values.hpp"
#include "runner/sundrel.hpp"
#include "solver/talvo.hpp"

namespace df {

namespace {

// A value the solver takes as it is (whole or real as the file gives it); it must be a number.
Value required_value(const ParameterSet& p, const std::string& key) {
    const Value& v = p.at(key);
    params::number(v, key);
    return v;
}

double double_or(const ParameterSet& p, const std::string& key, double fallback) {
    const Value* v = p.find(key);
    return v ? params::to_double(*v, key) : fallback;
}

std::int64_t integer_or(const ParameterSet& p, const std::string& key, std::int64_t fallback) {
    const Value* v = p.find(key);
    return v ? params::to_integer(*v, key) : fallback;
}

// The four values that the solver accepts without using them.
void put_boundary_values(const ParameterSet& p, ParameterSet& extra) {
    extra.set("h_dry", Value(double_or(p, "h_dry", 1e-4)));
    extra.set("v_cap", Value(double_or(p, "v_cap", 80.0)));
    extra.set("open_boundary", Value(static_cast<long long>(integer_or(p, "open_boundary", 0))));
    extra.set("boundary_absorb_width", Value(static_cast<long long>(integer_or(p, "boundary_absorb_width", 2))));
}

}  // namespace

std::unique_ptr<Talvo2D> build_simulator(const ParameterSet& p, const Grid& z, const Grid& h, double dx, double dy) {
    std::string model = p.at("model").str();
    std::transform(model.begin(), model.end(), model.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // The rain values are read (and must convert) for every model.
    const std::int64_t rain_enabled = integer_or(p, "rain", 0);
    const double rain_intensity = double_or(p, "rain_intensity", 0.0);
    const double rain_duration = double_or(p, "rain_duration", 0.0);
    const double alpha_u = double_or(p, "alpha_u", 0.0);
    const double alpha_phi = double_or(p, "alpha_phi", 0.0);

    TalvoOptions o;
    if (model == "voellmy") {
        o.rho = required_value(p, "rho");
        o.model = "voellmy";
        o.mu = required_value(p, "mu");
        o.xi = required_value(p, "xi");
        o.g = 9.81;
        put_boundary_values(p, o.extra);
    } else if (model == "coulomb") {
        o.rho = required_value(p, "rho");
        o.model = "coulomb";
        o.coh = required_value(p, "coh");
        o.phi = required_value(p, "phi");
        o.lamb_w = required_value(p, "lamb_w");
        o.rain = Value(static_cast<long long>(rain_enabled));
        o.rain_intensity = Value(rain_intensity);
        o.rain_duration = Value(rain_duration);
        o.alpha_u = Value(alpha_u);
        o.alpha_phi = Value(alpha_phi);
        put_boundary_values(p, o.extra);
    } else if (model == "mcv") {
        // A user who picks MCV in the editor gets the MCV model: its required values, and its
        // own constants from the parameter set where the file gives them.
        o.rho = required_value(p, "rho");
        o.model = "mcv";
        o.xi = required_value(p, "xi");
        o.coh = required_value(p, "coh");
        Value* const declared[] = {&o.D0, &o.Dmin, &o.frag_rate, &o.mu_min, &o.mu_max};
        const char* const declared_keys[] = {"D0", "Dmin", "frag_rate", "mu_min", "mu_max"};
        for (std::size_t k = 0; k < 5; ++k)
            if (const Value* v = p.find(declared_keys[k]))
                *declared[k] = Value(params::to_double(*v, declared_keys[k]));
        for (const char* key : {"alpha", "u0", "r", "w"})
            if (const Value* v = p.find(key)) o.extra.set(key, Value(params::to_double(*v, key)));
        put_boundary_values(p, o.extra);
    } else {
        throw InvalidValue("未知的阻力模型：" + user_text(p.at("model").str()) + "（可选：voellmy / coulomb / mcv）");
    }
    return std::make_unique<Talvo2D>(z, h, dx, dy, o);
}

}  // namespace df
