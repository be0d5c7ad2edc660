#include "runner/param_values.hpp"

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df::params {

std::int64_t to_integer(const Value& v, const std::string& key) {
    if (const auto i = whole_number_of(v)) return *i;
    throw InvalidValue("参数 " + key + " 的值无法转换为整数：" + v.repr());
}

namespace {

// The solver computes with these values: nan or an infinity would run to a meaningless result.
double finite(double d, const Value& v, const std::string& key) {
    if (!std::isfinite(d)) throw InvalidValue("参数 " + key + " 的值必须是有限数：" + v.repr());
    return d;
}

}  // namespace

double to_double(const Value& v, const std::string& key) {
    if (const auto d = number_of(v)) return finite(*d, v, key);
    throw InvalidValue("参数 " + key + " 的值无法转换为数字：" + v.repr());
}

double number(const Value& v, const std::string& key) {
    if (v.is_number()) return finite(v.as_double(), v, key);
    throw InvalidValue("参数 " + key + " 的值必须是数字：" + v.repr());
}

double required_number(const ParameterSet& p, const std::string& key) { return number(p.at(key), key); }

void check_run_values(double tall, double dt, double cfl, double output_interval) {
    // Values with which the loop would never end or never record.
    if (!std::isfinite(dt) || !(dt > 0.0)) throw InvalidValue("时间步长 dt 必须是大于 0 的有限数：" + float_text(dt));
    if (!std::isfinite(output_interval) || !(output_interval > 0.0))
        throw InvalidValue("输出间隔 output_interval 必须是大于 0 的有限数：" + float_text(output_interval));
    if (!std::isfinite(tall)) throw InvalidValue("总模拟时长 tall 必须是有限数：" + float_text(tall));
    if (!std::isfinite(cfl)) throw InvalidValue("CFL 数 cfl 必须是有限数：" + float_text(cfl));
    // A run that could not end in any sensible time is refused before its first step.
    const double steps = std::ceil(tall / dt);
    if (steps > kMaxSteps)
        throw InvalidValue("时间步长 dt = " + float_text(dt) + " 对总模拟时长 tall = " + float_text(tall) + " 需要 " +
                           general_text(steps) + " 步，超过上限 " + general_text(kMaxSteps) +
                           " 步，无法在合理时间内完成；请增大 dt 或减小 tall");
}

}  // namespace df::params
