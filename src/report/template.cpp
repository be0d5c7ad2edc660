// The fixed texts of the report page: the skeleton with its style sheet, the overlay block with
// the frame player, and the tabs block with its script. Values are filled in by concatenation in
// one pass, so nothing that a value contains is ever taken for a field of the template.

#include "report/template.hpp"

namespace df::report_page {

namespace {

// The style sheet goes into the page as it is, through page_head. The classes and ids it styles
// (tri, card, cap, imgbox, ctrl, btn, tSlider, grid, empty, tabbar, tabbtn, active, tabthumb,
// tabempty, tabcap) are the ones the markup and scripts below produce, so renaming one side alone
// loses the look. Below 980 px of width, the multi-column grids and the tab bar fall back to a
// single column.
const char* const kStyle = R"CSS(
:root {
  --bg: #0b0f14;
  --panel: #111826;
  --text: #e6edf3;
  --muted: #9aa7b2;
  --card: #0f1724;
  --border: #223044;
  --accent: #4aa3ff;
}
body { margin: 0; font-family: Arial, "Microsoft YaHei", sans-serif; background: var(--bg); color: var(--text); }
a { color: var(--accent); text-decoration: none; }
a:hover { text-decoration: underline; }
.container { max-width: 80vw; margin: 0 auto; padding: 16px 14px 50px; }
.panel { background: var(--panel); border: 1px solid var(--border); border-radius: 16px; padding: 14px 14px; margin: 14px 0; }
h1 { margin: 6px 0 8px; font-size: 18px; }
h2 { margin: 6px 0 8px; font-size: 16px; }
.meta, .warn { font-size: 12px; color: var(--muted); line-height: 1.6; }
.tri { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; }
.card { background: var(--card); border: 1px solid var(--border); border-radius: 14px; overflow: hidden; }
.cap { padding: 8px 10px; font-size: 12px; color: var(--muted); white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.imgbox { display: block; background: #000; }
img { width: 100%; height: auto; display: block; }
.ctrl { display: flex; align-items: center; gap: 10px; margin: 12px 0 10px; }
.btn { border: 1px solid var(--border); background: rgba(255,255,255,0.04); color: var(--text); border-radius: 10px; padding: 6px 10px; font-size: 12px; cursor: pointer; }
.btn:hover { background: rgba(255,255,255,0.07); }
#tSlider { width: 100%; }
.sub { margin: 10px 0 8px; font-size: 12px; color: var(--muted); }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 12px; }
.links { margin: 0; padding-left: 18px; }
.links li { margin: 6px 0; color: var(--muted); }
.empty { color: var(--muted); font-size: 12px; padding: 8px 0; }
code { background: rgba(255,255,255,0.06); padding: 1px 6px; border-radius: 6px; }
.dl2col { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; margin-top: 10px; }
.dlcol { background: rgba(255,255,255,0.02); border: 1px solid rgba(255,255,255,0.06); border-radius: 14px; padding: 10px 10px; }
.grid4 { display: grid; grid-template-columns: repeat(4, 1fr); gap: 12px; }
.grid3, .grid3full { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; }
details { margin-top: 8px; }
summary.sum { cursor: pointer; color: var(--text); background: rgba(255,255,255,0.04); border: 1px solid var(--border); border-radius: 10px; padding: 8px 10px; font-size: 12px; user-select: none; }
summary.sum:hover { background: rgba(255,255,255,0.07); }
.dl-sub { margin: 8px 0 0 16px; padding-left: 12px; border-left: 2px solid rgba(255,255,255,0.08); }
summary.sum2 { cursor: pointer; color: rgba(230,237,243,0.92); background: rgba(255,255,255,0.015); border: 1px solid rgba(255,255,255,0.06); border-radius: 10px; padding: 7px 10px; font-size: 12px; user-select: none; margin-top: 8px; position: relative; }
summary.sum2:hover { background: rgba(255,255,255,0.045); }
summary.sum2::before { content: "↳ "; color: rgba(154,167,178,0.85); }
details.dl[open] > summary.sum2 { border-color: rgba(255,255,255,0.10); box-shadow: inset 0 0 0 1px rgba(255,255,255,0.04); }
.dl-sub ul.links { margin: 6px 0 0 0; padding-left: 18px; }
.tabbar { display: grid; grid-template-columns: repeat(3, 1fr); gap: 12px; margin: 10px 0; }
.tabbtn { border: 1px solid var(--border); background: rgba(255,255,255,0.03); color: var(--text); border-radius: 14px; padding: 0; overflow: hidden; cursor: pointer; text-align: left; }
.tabbtn:hover { background: rgba(255,255,255,0.06); }
.tabbtn.active { border-color: rgba(74,163,255,0.85); box-shadow: inset 0 0 0 2px rgba(74,163,255,0.15); }
.tabthumb { background: #000; width: 100%; }
.tabthumb img { width: 100%; height: auto; display: block; }
.tabempty { color: var(--muted); font-size: 12px; padding: 18px 10px; }
.tabcap { padding: 8px 10px; font-size: 12px; color: var(--muted); }
@media (max-width: 980px) {
  .tri, .dl2col, .grid4, .grid3, .grid3full, .tabbar { grid-template-columns: 1fr; }
}
)CSS";

// The frame player: steps the three overlay pictures together through `keys`.
const char* const kPlayerScript = R"JS(
(function () {
  const slider = document.getElementById("tSlider");
  const label = document.getElementById("tValue");
  const playBtn = document.getElementById("playBtn");
  const pauseBtn = document.getElementById("pauseBtn");
  const prevBtn = document.getElementById("prevBtn");
  const nextBtn = document.getElementById("nextBtn");
  let timer = null;

  function frameOf(map, k) {
    return Object.prototype.hasOwnProperty.call(map, k) ? map[k] : "";
  }
  function setOne(imgId, linkId, path) {
    const img = document.getElementById(imgId);
    const link = document.getElementById(linkId);
    img.setAttribute("src", path ? path : "");
    link.setAttribute("href", path ? path : "#");
  }
  function current() {
    const i = parseInt(slider.value, 10);
    return isNaN(i) ? 0 : i;
  }
  function update() {
    const k = keys[current()];
    const kLast = keys[keys.length - 1];
    label.textContent = k + " s / " + kLast + " s";
    setOne("img_th", "a_th", frameOf(map_th, k));
    setOne("img_v", "a_v", frameOf(map_v, k));
    setOne("img_im", "a_im", frameOf(map_im, k));
  }
  function step(d) {
    const i = Math.max(0, Math.min(keys.length - 1, current() + d));
    slider.value = String(i);
    update();
  }

  slider.addEventListener("input", update);
  prevBtn.addEventListener("click", function () { step(-1); });
  nextBtn.addEventListener("click", function () { step(1); });
  playBtn.addEventListener("click", function () {
    if (timer !== null) return;
    timer = setInterval(function () {
      slider.value = String((current() + 1) % keys.length);
      update();
    }, 250);
  });
  pauseBtn.addEventListener("click", function () {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  });
  update();
})();
)JS";

// The tabs script: one button per tab of TAB_IMAGES, the grid of the chosen tab's pictures.
const char* const kTabsScript = R"JS(
(function () {
  const bar = document.getElementById("tabbar");
  const hint = document.getElementById("tabhint");
  const grid = document.getElementById("tabgrid");

  function own(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }
  // The file name of a link path, as the file is named on disk.
  function nameOf(path) {
    const name = path.substring(path.lastIndexOf("/") + 1);
    try {
      return decodeURIComponent(name);
    } catch (e) {
      return name;
    }
  }
  function makeTabBtn(name, preview, active) {
    const btn = document.createElement("button");
    btn.className = active ? "tabbtn active" : "tabbtn";
    btn.setAttribute("data-tab", name);
    const thumb = document.createElement("div");
    thumb.className = "tabthumb";
    if (preview) {
      const img = document.createElement("img");
      img.setAttribute("loading", "lazy");
      img.setAttribute("src", preview);
      thumb.appendChild(img);
    } else {
      const none = document.createElement("div");
      none.className = "tabempty";
      none.textContent = "(no preview)";
      thumb.appendChild(none);
    }
    const cap = document.createElement("div");
    cap.className = "tabcap";
    cap.textContent = name;
    btn.appendChild(thumb);
    btn.appendChild(cap);
    return btn;
  }
  function renderGrid(name) {
    grid.replaceChildren();
    const list = own(TAB_IMAGES, name) ? TAB_IMAGES[name] : [];
    hint.textContent = "当前标签：" + name + " ｜ 图片数：" + list.length + " ｜ 来源：Results/" + name + "/png/";
    if (list.length === 0) {
      const empty = document.createElement("div");
      empty.className = "empty";
      empty.textContent = "（该目录 png/ 下未找到图片）";
      grid.appendChild(empty);
      return;
    }
    for (const path of list) {
      const card = document.createElement("div");
      card.className = "card small";
      const link = document.createElement("a");
      link.className = "imgbox";
      link.setAttribute("target", "_blank");
      link.setAttribute("rel", "noopener");
      link.setAttribute("href", path);
      const img = document.createElement("img");
      img.setAttribute("loading", "lazy");
      img.setAttribute("src", path);
      link.appendChild(img);
      const cap = document.createElement("div");
      cap.className = "cap";
      cap.textContent = nameOf(path);
      card.appendChild(link);
      card.appendChild(cap);
      grid.appendChild(card);
    }
  }
  function initTabs() {
    const names = Object.keys(TAB_IMAGES);
    bar.replaceChildren();
    let active = null;
    for (const name of names) {
      if (TAB_IMAGES[name].length > 0) {
        active = name;
        break;
      }
    }
    if (active === null && names.length > 0) active = names[0];
    for (const name of names) {
      const preview = own(TAB_PREVIEW, name) ? TAB_PREVIEW[name] : "";
      const btn = makeTabBtn(name, preview, name === active);
      btn.addEventListener("click", function () {
        for (const other of bar.querySelectorAll(".tabbtn")) other.classList.remove("active");
        btn.classList.add("active");
        renderGrid(name);
      });
      bar.appendChild(btn);
    }
    if (active !== null) renderGrid(active);
  }
  initTabs();
})();
)JS";

}  // namespace

// Builds the start of the document: the doctype, a head with a UTF-8 charset, the viewport, the
// title and the whole style sheet inline, then the opened body and container div. The title goes
// in exactly as passed. The closing four spaces indent the first block at the container's depth.
std::string page_head(const std::string& title_escaped) {
    // Wrapping the first literal in std::string makes every following + join strings rather than
    // add pointers.
    return std::string(
               "<!DOCTYPE html>\n<html lang=\"zh\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>") +
           title_escaped + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<div class=\"container\">\n    ";
}

// Closes exactly the three elements page_head leaves open, so a page is page_head, then any
// blocks, then page_tail.
std::string page_tail() { return "\n</div>\n</body>\n</html>\n"; }

// Emits the panel markup first and the script after it, because the player script looks up
// tSlider, tValue, the four buttons and the img/a ids as soon as it runs; placed before the
// markup, those lookups would find nothing.
std::string overlay_block(const OverlayFields& f) {
    // The same src fills both the link's href and the picture's src. The ids must match the ones
    // the player's setOne rewrites, so frame_card("Velocity", "a_v", "img_v", ...) gives the card
    // that later shows map_v's frames.
    auto frame_card = [](const char* cat, const char* link_id, const char* img_id, const std::string& src) {
        return std::string("    <div class=\"card\"><div class=\"cap\">") + cat + "</div><a class=\"imgbox\" id=\"" +
               link_id + "\" href=\"" + src + "\" target=\"_blank\" rel=\"noopener\"><img id=\"" + img_id +
               "\" src=\"" + src + "\"></a></div>\n";
    };
    std::string s;
    s += "<section class=\"panel\">\n";
    s += "  <h1>Overlay</h1>\n";
    // The four values are joined with full-width bars and inserted as given; no escaping happens
    // here.
    s += "  <div class=\"meta\">目录：" + f.overlay_dir + " ｜ 帧数：" + f.nframe + " ｜ 对齐模式：" + f.key_mode +
         " ｜ 生成时间：" + f.gen_time + "</div>\n";
    // gif_row is raw markup placed inside the three-column grid, so its cards line up as one row
    // of three.
    s += "  <div class=\"tri\">\n" + f.gif_row + "\n  </div>\n";
    s += "  <div class=\"ctrl\">\n";
    s += "    <button class=\"btn\" id=\"playBtn\">▶ 播放</button>\n";
    s += "    <button class=\"btn\" id=\"pauseBtn\">⏸ 暂停</button>\n";
    s += "    <button class=\"btn\" id=\"prevBtn\">◀ 上一帧</button>\n";
    s += "    <button class=\"btn\" id=\"nextBtn\">下一帧 ▶</button>\n";
    // The span stays empty in the markup; the player's first update() writes "k s / last s" into
    // it.
    s += "    <div class=\"meta\" style=\"margin-left:auto;\">模拟时刻：<span id=\"tValue\"></span></div>\n";
    s += "  </div>\n";
    // The slider value is an index into keys, read by the player's current(); for 5 keys, a
    // max_idx of 4 reaches the last frame. The player's initial update() replaces the init_*
    // sources with the frames of keys[0].
    s += "  <input id=\"tSlider\" type=\"range\" min=\"0\" max=\"" + f.max_idx + "\" value=\"0\" step=\"1\">\n";
    s += "  <div class=\"tri\">\n";
    s += frame_card("Thickness", "a_th", "img_th", f.init_th);
    s += frame_card("Velocity", "a_v", "img_v", f.init_v);
    s += frame_card("Impact", "a_im", "img_im", f.init_im);
    s += "  </div>\n";
    s += "</section>\n";
    s += "<script>\n";
    // These constants sit in the same script ahead of kPlayerScript, whose functions read them as
    // globals. A key missing from a map gives an empty picture source and a "#" link rather than
    // an error, because frameOf checks own properties.
    s += "const keys = " + f.js_keys + ";\n";
    s += "const map_th = " + f.js_map_th + ";\n";
    s += "const map_v = " + f.js_map_v + ";\n";
    s += "const map_im = " + f.js_map_im + ";\n";
    // Play advances every 250 ms and wraps through the modulo; for 4 keys, index 3 goes to 0. A
    // second play click is ignored while the timer runs. Previous and next clamp, so next at index
    // 3 stays at 3.
    s += kPlayerScript;
    s += "</script>";
    return s;
}

// The tab bar, hint and grid start empty and are filled by the script. It makes the first tab, in
// key order, whose image list is non-empty the active one, or else the first tab. With no tabs at
// all, it renders no grid.
std::string tabs_block(const std::string& js_tab_preview, const std::string& js_tab_images) {
    std::string s;
    s += "<section class=\"panel\">\n";
    s += "  <h2>Depth / Velocity / Impact（点击显示对应 png图片）</h2>\n";
    s += "  <div class=\"meta\">说明：上面一行是三个“标签”（优先 GIF 预览）；下方为该标签目录下 <code>png/</code> "
         "的所有图片。</div>\n";
    // The three ids are the elements the tabs script fetches at start; renaming them here requires
    // the same change in kTabsScript.
    s += "  <div class=\"tabbar\" id=\"tabbar\"></div>\n";
    s += "  <div class=\"sub\" id=\"tabhint\"></div>\n";
    s += "  <div class=\"grid\" id=\"tabgrid\"></div>\n";
    s += "</section>\n";
    s += "<script>\n";
    // A tab absent from TAB_PREVIEW gets a "(no preview)" box. Every value of TAB_IMAGES needs a
    // length, because initTabs reads TAB_IMAGES[name].length for each key.
    s += "const TAB_PREVIEW = " + js_tab_preview + ";\n";
    s += "const TAB_IMAGES = " + js_tab_images + ";\n";
    // A click clears active from all tab buttons, marks the clicked one and rebuilds the grid.
    // Each caption is the last path segment, URI-decoded when possible: "png/a%20b.png" shows "a
    // b.png", and a malformed escape keeps the raw name.
    s += kTabsScript;
    s += "</script>";
    return s;
}

}  // namespace df::report_page
