// Developer entry of the report library: builds the page of the neighbouring case_2 and says
// where it is. The system itself never runs this program.

#include <iostream>

#include "common/console.hpp"
#include "report/peltane.hpp"

int main() {
    try {
        const std::string out = df::build_index("../cases/case_2/Results", "index.html");
        df::print_line("✅ 已生成： " + out);
        df::print_line("👉 双击打开 Results/index.html（纯静态，无需服务器）");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
