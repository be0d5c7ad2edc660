#include "runner/param_values.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::params {

std::int64_t to_integer(const Value& v, const std::string& key) {
    if (v.is_integer()) return v.as_int();
    if (v.is_floating()) {
        const double d = v.as_double();
        // Cut toward zero; a value without a whole-number part (nan, inf, out of range) has none.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(d));
        throw InvalidValue("参数 " + key + " 的值无法转换为整数：" + v.repr());
    }
    std::int64_t out = 0;
    if (parse_int(v.as_text(), out)) return out;
    throw InvalidValue("参数 " + key + " 的值无法转换为整数：" + v.repr());
}

double to_double(const Value& v, const std::string& key) {
    if (v.is_number()) return v.as_double();
    double out = 0.0;
    if (parse_double(v.as_text(), out)) return out;
    throw InvalidValue("参数 " + key + " 的值无法转换为数字：" + v.repr());
}

double number(const Value& v, const std::string& key) {
    if (v.is_number()) return v.as_double();
    throw InvalidValue("参数 " + key + " 的值必须是数字：" + v.repr());
}

double required_number(const ParameterSet& p, const std::string& key) {
    return number(p.at(key), key);
}

}  // namespace df::params
