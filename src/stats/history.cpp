/*
 * Creates output folders and writes a model's history table as a CSV file in one piece, after
 * checking that the model name can serve as a single file name.
 */
#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "common/user_text.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"
#include "stats/tables.hpp"

namespace df {

// An empty path is left alone. The is_directory check also catches an existing file at that path,
// and the system's error text is added to the message when there is one.
void make_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
        throw IoError("无法创建目录：" + dir.string() + (ec ? "（" + ec.message() + "）" : ""));
}

void save_history_to_csv(const History& history, const std::string& model_name, const std::string& out_dir) {
    // The model name becomes a file name: it must not lead outside the output folder.
    if (model_name.empty() || model_name.find_first_of("/\\") != std::string::npos || model_name == "." ||
        model_name == "..")
        throw InvalidValue("模型名称不能用作文件名：'" + user_text(model_name) + "'");
    make_dirs(out_dir);
    // The file is named after the model: "mcv" gives out_dir/mcv_history.csv.
    const std::string path = (std::filesystem::path(out_dir) / (model_name + "_history.csv")).string();
    std::vector<CsvColumn> cols;
    // Columns follow the history's own iteration order.
    for (const auto& [name, values] : history) cols.push_back({name, &values});
    const std::string text = csv_table_text(cols);
    write_file_atomic(path, text);
    print_line("✅ 历史数据已保存至 " + path);
}

}  // namespace df
