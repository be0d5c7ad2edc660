// Parameter values: integer, floating-point or text, kept apart. A boolean is an integer that
// remembers it was a boolean (it prints as True/False).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace df {

class Value {
public:
    enum class Kind { Integer, Floating, Text };

    Value() : v_(std::int64_t{0}) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(std::int64_t{i}) {}
    Value(long long i) : v_(std::int64_t{i}) {}
    Value(double d) : v_(d) {}
    Value(bool b) : v_(std::int64_t{b ? 1 : 0}), is_bool_(true) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}

    Kind kind() const;
    bool is_integer() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_bool() const { return is_bool_; }
    bool is_floating() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return !is_text(); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }

    // Accessors; the checked ones throw InvalidValue naming what was expected.
    std::int64_t as_int() const;         // integer (or boolean) only
    double as_double() const;            // integer or floating
    const std::string& as_text() const;  // text only

    // Truth as a switch: non-zero number, non-empty text.
    bool truthy() const;

    // Python-style text of the value: digits for integers, True/False for booleans, the
    // shortest round-trip text for doubles, the text itself for text.
    std::string str() const;
    // As str() but text is single-quoted, with quotes and backslashes escaped, and shown as
    // user_text shows it (the form used when a mapping or a value is printed).
    std::string repr() const;

    bool operator==(const Value& o) const { return v_ == o.v_ && is_bool_ == o.is_bool_; }

private:
    std::variant<std::int64_t, double, std::string> v_;
    bool is_bool_ = false;
};

}  // namespace df
