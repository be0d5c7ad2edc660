#include "platform/overlay/overlay.hpp"

#include "common/console.hpp"

namespace df {

void render_overlays_and_gifs(const Talvo2D&, const std::vector<double>&, const std::vector<double>&,
                              const std::vector<double>&, double, bool) {
    print_line("⚠️ 叠加图模块未安装，跳过叠加帧与叠加动画。");
}

}  // namespace df
