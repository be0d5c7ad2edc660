// The fixed texts of the report page (private to the report library).
#pragma once

#include <string>

namespace df::report_page {

// The values of the overlay block, each ready for the page (escaped text, markup or JSON).
struct OverlayFields {
    std::string overlay_dir;  // escaped
    std::string nframe;
    std::string key_mode;  // escaped
    std::string gen_time;  // escaped
    std::string gif_row;   // markup
    std::string max_idx;
    std::string init_th, init_v, init_im;                 // escaped links
    std::string js_keys, js_map_th, js_map_v, js_map_im;  // JSON texts safe inside a script
};

// The document up to and including the opening of the container.
std::string page_head(const std::string& title_escaped);
// The container, body and document closed, then a final line break.
std::string page_tail();
// The overlay section with its frame player script.
std::string overlay_block(const OverlayFields& fields);
// The tabs section with its script; the two JSON texts become TAB_PREVIEW and TAB_IMAGES.
std::string tabs_block(const std::string& js_tab_preview, const std::string& js_tab_images);

}  // namespace df::report_page
