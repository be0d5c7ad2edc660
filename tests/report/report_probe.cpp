/*
 * Helpers for the report tests that make result trees of empty files and read a page as plain
 * text. between is the base probe: script_const parses the text it cuts out, and section_with does
 * the same bounding with "<section" and "</section>". attr_values pulls values by regex and turns
 * entities back into characters with unescape, so tests compare raw file names.
 */
#include "report/report_probe.hpp"

#include <regex>
#include <stdexcept>

#include "support/test_support.hpp"

namespace reporttest {

void touch(const fs::path& root, const std::string& rel_path) {
    const fs::path p = root / rel_path;
    fs::create_directories(p.parent_path());
    testsupport::write_text(p, "");
}

void touch_all(const fs::path& root, const std::vector<std::string>& rel_paths) {
    for (const auto& r : rel_paths) touch(root, r);
}

std::string between(const std::string& text, const std::string& start, const std::string& end, std::size_t from) {
    const std::size_t a = text.find(start, from);
    if (a == std::string::npos) throw std::runtime_error("not found: " + start);
    // The end is searched for only after the whole start marker, so an end string inside the
    // marker is not matched.
    const std::size_t b = text.find(end, a + start.size());
    if (b == std::string::npos) throw std::runtime_error("no end after: " + start);
    return text.substr(a + start.size(), b - a - start.size());
}

nlohmann::json script_const(const std::string& html, const std::string& name) {
    // This relies on each constant being written on one line ending in ";\n". JSON escapes
    // newlines, so no string value can hold that pair.
    return nlohmann::json::parse(between(html, "const " + name + " = ", ";\n"));
}

std::string unescape(const std::string& s) {
    static const std::vector<std::pair<std::string, std::string>> refs = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}};
    std::string out;
    // One pass, left to right, with no rescanning of output: "&amp;lt;" decodes to "&lt;", not
    // "<".
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [ref, ch] : refs)
            if (s.compare(i, ref.size(), ref) == 0) {
                out += ch;
                i += ref.size();
                done = true;
                break;
            }
        if (!done) out += s[i++];
    }
    return out;
}

std::vector<std::string> attr_values(const std::string& markup, const std::string& attr) {
    std::vector<std::string> out;
    // The leading blank keeps names such as "data-src" from matching "src". A value cannot hold a
    // raw quote because it is escaped as &quot;.
    const std::regex re("[ \\t\\n]" + attr + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(markup.begin(), markup.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back(unescape((*it)[1].str()));
    return out;
}

std::string section_with(const std::string& html, const std::string& marker) {
    const std::size_t m = html.find(marker);
    if (m == std::string::npos) throw std::runtime_error("marker not found: " + marker);
    // This uses the nearest "<section" before the marker. The 10 added to b keeps the closing tag
    // "</section>".
    const std::size_t a = html.rfind("<section", m);
    const std::size_t b = html.find("</section>", m);
    if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("no section around: " + marker);
    return html.substr(a, b + 10 - a);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes after each hit, so "aa" counts once in "aaa".
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
    return n;
}

}  // namespace reporttest
