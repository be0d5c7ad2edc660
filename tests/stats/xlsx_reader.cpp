/*
 * Reads an .xlsx back into sheets of text cells for the tests. It pipes entries out of the zip
 * with the unzip command and matches the XML with regular expressions. The workbook's sheet list
 * gives names in order, and the k-th listed sheet is read from xl/worksheets/sheet<k>.xml.
 * Shared-string cells are resolved through the list built from xl/sharedStrings.xml.
 */
#include "xlsx_reader.hpp"

#include <cstdio>
#include <regex>
#include <stdexcept>

namespace xlsxread {

namespace {

std::string unzip_entry(const std::string& zip, const std::string& entry) {
    // The paths are wrapped in single quotes for the shell, so a quote in the zip path is refused.
    if (zip.find('\'') != std::string::npos) throw std::runtime_error("quote in path");
    // stderr is discarded, so a missing entry reads as empty text; read_workbook relies on this to
    // spot a file that is not a workbook.
    const std::string cmd = "unzip -p '" + zip + "' '" + entry + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string unescape(std::string s) {
    const std::pair<const char*, const char*> ents[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : ents) {
        std::size_t pos = 0;
        const std::string f(from);
        while ((pos = s.find(f, pos)) != std::string::npos) {
            s.replace(pos, f.size(), to);
            pos += 1;
        }
    }
    return s;
}

// "B12" -> (11, 1)
std::pair<int, int> cell_index(const std::string& ref) {
    int col = 0;
    std::size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) col = col * 26 + (ref[i++] - 'A' + 1);
    return {std::stoi(ref.substr(i)) - 1, col - 1};
}

}  // namespace

std::vector<Sheet> read_workbook(const std::string& path) {
    const std::string wb = unzip_entry(path, "xl/workbook.xml");
    if (wb.empty()) throw std::runtime_error("not a workbook: " + path);
    std::vector<std::string> strings;
    {
        const std::string sst = unzip_entry(path, "xl/sharedStrings.xml");
        // Shared strings are numbered in the order of their <si> entries, and cells of type s
        // refer to them by that index.
        std::regex si("<si>\\s*<t[^>]*>([^<]*)</t>\\s*</si>");
        for (auto it = std::sregex_iterator(sst.begin(), sst.end(), si); it != std::sregex_iterator(); ++it)
            strings.push_back(unescape((*it)[1]));
    }
    std::vector<Sheet> sheets;
    std::regex sheet_re("<sheet name=\"([^\"]*)\"");
    int k = 0;
    for (auto it = std::sregex_iterator(wb.begin(), wb.end(), sheet_re); it != std::sregex_iterator(); ++it) {
        Sheet s;
        s.name = unescape((*it)[1]);
        const std::string xml = unzip_entry(path, "xl/worksheets/sheet" + std::to_string(++k) + ".xml");
        // Matches both empty cells (/>) and cells with content, capturing the reference, the
        // remaining attributes and the inner XML.
        std::regex cell_re("<c r=\"([A-Z]+[0-9]+)\"([^>]*?)(/>|>(.*?)</c>)");
        for (auto c = std::sregex_iterator(xml.begin(), xml.end(), cell_re); c != std::sregex_iterator(); ++c) {
            auto [r, col] = cell_index((*c)[1]);
            const std::string attrs = (*c)[2];
            const std::string inner = (*c)[4];
            std::smatch v;
            std::string text;
            if (std::regex_search(inner, v, std::regex("<v>([^<]*)</v>")))
                text = v[1];
            else if (std::regex_search(inner, v, std::regex("<t[^>]*>([^<]*)</t>")))
                text = unescape(v[1]);
            // t="s" marks a shared-string cell whose value is an index into strings; at() throws
            // on an index out of range.
            if (attrs.find("t=\"s\"") != std::string::npos) text = strings.at(std::stoul(text));
            // Rows, and columns within a row, grow on demand, so a cell left out, such as a NaN,
            // just makes a shorter row.
            if (static_cast<int>(s.cells.size()) <= r) s.cells.resize(r + 1);
            if (static_cast<int>(s.cells[r].size()) <= col) s.cells[r].resize(col + 1);
            s.cells[r][col] = text;
        }
        sheets.push_back(std::move(s));
    }
    return sheets;
}

}  // namespace xlsxread
