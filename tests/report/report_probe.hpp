// Small helpers for the report tests: result trees made of empty files, and probes that read a
// written page (script constants as JSON, attribute values, section texts).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace reporttest {

namespace fs = std::filesystem;

// Creates an empty file at `root`/`rel_path` (parents included).
void touch(const fs::path& root, const std::string& rel_path);
// Creates every file of `rel_paths` below `root`.
void touch_all(const fs::path& root, const std::vector<std::string>& rel_paths);

// The text between the first `start` (at or after `from`) and the next `end`; throws when absent.
std::string between(const std::string& text, const std::string& start, const std::string& end, std::size_t from = 0);
// The JSON value of `const <name> = ...;` in the page's scripts.
nlohmann::json script_const(const std::string& html, const std::string& name);
// Every value of attribute `attr` ("href", "src", ...) in the markup, unescaped, in order.
std::vector<std::string> attr_values(const std::string& markup, const std::string& attr);
// The `section` element whose markup contains `marker` (first match), from "<section" to
// "</section>".
std::string section_with(const std::string& html, const std::string& marker);
// Reverses the page's HTML escaping (&amp; &lt; &gt; &quot; &#x27;).
std::string unescape(const std::string& s);
// Number of non-overlapping occurrences of `needle`.
std::size_t count_of(const std::string& text, const std::string& needle);

}  // namespace reporttest
