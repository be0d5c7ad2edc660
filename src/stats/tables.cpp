/*
 * Builds the whole text of a comma-separated table from named number columns, formatting each cell
 * through csv_field.
 */
#include "stats/tables.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/numtext.hpp"

namespace df {

std::string csv_field(double v) {
    if (std::isnan(v)) return std::string();
    return float_text(v);
}

std::string csv_table_text(const std::vector<CsvColumn>& columns) {
    // The first column sets the row count. With no columns, n is 0 and the text is a single line
    // end.
    std::size_t n = columns.empty() ? 0 : columns.front().values->size();
    for (const auto& c : columns) {
        if (c.values->size() != n)
            throw InvalidValue("表格各列长度不一致：" + columns.front().name + " 有 " + std::to_string(n) + " 行，" +
                               c.name + " 有 " + std::to_string(c.values->size()) + " 行。");
    }
    std::string out;
    // Reserves about 12 characters per field plus room for the header.
    out.reserve(64 + n * columns.size() * 12);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k) out += ',';
        out += columns[k].name;
    }
    out += LINE_END;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k) out += ',';
            out += csv_field((*columns[k].values)[i]);
        }
        out += LINE_END;
    }
    return out;
}

}  // namespace df
