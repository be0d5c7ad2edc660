// Plain-number tables as the run writes them (flow summary, history): comma-separated, no
// quoting, shortest round-trip number text, NaN as an empty field, the platform's line end.
#pragma once

#include <string>
#include <vector>

namespace df {

#ifdef _WIN32
inline constexpr const char* LINE_END = "\r\n";
#else
inline constexpr const char* LINE_END = "\n";
#endif

// One named column of numbers.
struct CsvColumn {
    std::string name;
    const std::vector<double>* values;
};

// The whole text of a table: a header line of the names, then one line per position.
// Columns of different lengths are an InvalidValue error naming the two columns.
std::string csv_table_text(const std::vector<CsvColumn>& columns);

// One field: "" for NaN, otherwise the shortest round-trip text ("12.0", "1e-06", "inf").
std::string csv_field(double v);

}  // namespace df
