// Reads back the cells of an .xlsx workbook for the tests (through the unzip tool).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace xlsxread {

// One sheet: its name and its cells as text, [row][column] from A1; missing cells are "".
struct Sheet {
    std::string name;
    std::vector<std::vector<std::string>> cells;
};

// Every sheet of the workbook, in workbook order. Throws std::runtime_error on failure.
std::vector<Sheet> read_workbook(const std::string& path);

}  // namespace xlsxread
