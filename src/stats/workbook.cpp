/*
 * Writes .xlsx workbooks with libxlsxwriter into a pending file that replaces the target only
 * after a clean close. write_workbook checks the column lengths of every sheet, then adds each
 * sheet with a header row and numeric rows; WorkbookHandle closes the workbook if anything throws.
 * save_monitor_log builds one sheet per monitor point and passes them to write_workbook.
 */
#include <cerrno>
#include <cmath>
#include <filesystem>

#include <xlsxwriter.h>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/errors.hpp"
#include "stats/stats.hpp"
#include "stats/stats_internal.hpp"

namespace df {

namespace {

// Owns an open workbook; closing without saving still frees it (its file is a temporary).
struct WorkbookHandle {
    lxw_workbook* wb = nullptr;
    ~WorkbookHandle() {
        if (wb) workbook_close(wb);
    }
    // Closing is where libxlsxwriter writes the file. Setting wb to null keeps the destructor from
    // closing it a second time.
    lxw_error close() {
        lxw_error e = workbook_close(wb);
        wb = nullptr;
        return e;
    }
};

void check(lxw_error e, const std::string& what) {
    if (e != LXW_NO_ERROR) throw IoError(what + "：" + lxw_strerror(e));
}

}  // namespace

void write_workbook(const std::vector<WorkbookSheet>& sheets, const std::string& out_path) {
    // Every sheet is checked before anything is written.
    for (const auto& sheet : sheets) {
        // The first column sets the expected length. A sheet without columns expects none.
        std::size_t n = sheet.columns.empty() ? 0 : sheet.columns.front().second->size();
        for (const auto& [name, values] : sheet.columns)
            if (values->size() != n) throw InvalidValue("工作表 " + sheet.name + " 的各列长度不一致（" + name + "）。");
    }

    // The checks above run before the pending file exists, so a length error leaves the target
    // untouched.
    PendingFile pending(out_path);
    WorkbookHandle h;
    h.wb = workbook_new(pending.path().c_str());
    if (!h.wb) throw IoError("无法创建工作簿：" + out_path + "（" + write_failure_reason(pending.path(), errno) + "）");

    for (const auto& sheet : sheets) {
        lxw_error e = workbook_validate_sheet_name(h.wb, sheet.name.c_str());
        if (e != LXW_NO_ERROR) throw InvalidValue("工作表名称无效：'" + sheet.name + "'（" + lxw_strerror(e) + "）");
        lxw_worksheet* ws = workbook_add_worksheet(h.wb, sheet.name.c_str());
        if (!ws) throw IoError("无法添加工作表：" + sheet.name);
        for (std::size_t c = 0; c < sheet.columns.size(); ++c)
            check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sheet.columns[c].first.c_str(), nullptr),
                  "写入工作表失败");
        const std::size_t n = sheet.columns.empty() ? 0 : sheet.columns.front().second->size();
        // Row 0 holds the header, so n data rows need n + 1 rows within the format's limit.
        if (n + 1 > LXW_ROW_MAX) throw InvalidValue("工作表 " + sheet.name + " 的行数超出 xlsx 的上限。");
        for (std::size_t r = 0; r < n; ++r) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < sheet.columns.size(); ++c) {
                const double v = (*sheet.columns[c].second)[r];
                const auto col = static_cast<lxw_col_t>(c);
                if (std::isnan(v)) continue;  // an empty cell
                // Infinities are stored as text, because an xlsx number cell cannot hold them.
                if (std::isinf(v))
                    check(worksheet_write_string(ws, row, col, v > 0 ? "inf" : "-inf", nullptr), "写入工作表失败");
                else
                    check(worksheet_write_number(ws, row, col, v, nullptr), "写入工作表失败");
            }
        }
    }
    // Clears errno so that a value left by earlier calls is not reported as the cause of a close
    // failure.
    errno = 0;
    if (const lxw_error e = h.close(); e != LXW_NO_ERROR)
        throw IoError("无法写入工作簿 " + out_path + "：" +
                      write_failure_reason(pending.path(), errno, lxw_strerror(e)));
    // The target is replaced only after a clean close. Any earlier throw skips commit.
    pending.commit();
}

void save_monitor_log(const OrderedMap<MonitorSeries>& monitor_log, const std::string& out_path) {
    // The parent of a bare file name is an empty path, for which make_dirs creates nothing.
    make_dirs(std::filesystem::path(out_path).parent_path());
    std::vector<WorkbookSheet> sheets;
    for (const auto& [key, s] : monitor_log)
        sheets.push_back({key, {{"time", &s.time}, {"h", &s.h}, {"v", &s.v}, {"impact", &s.impact}}});
    write_workbook(sheets, out_path);
    print_line("✅ 已保存监测点数据到：" + out_path);
}

}  // namespace df
