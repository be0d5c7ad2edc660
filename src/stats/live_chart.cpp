#include "stats/live_chart.hpp"

#include <tcl.h>
#include <tk.h>

#include <cstdlib>

#include "plot/figure.hpp"

namespace df {

namespace {

// The window is built by a fixed script: nothing from outside reaches it.
constexpr const char* WINDOW_SCRIPT = R"tcl(
wm title . "MCV 参数演化"
image create photo mcv_chart_image -width 640 -height 480
label .chart -image mcv_chart_image -borderwidth 0
pack .chart
set ::mcv_chart_closed 0
wm protocol . WM_DELETE_WINDOW {set ::mcv_chart_closed 1; wm withdraw .}
update
)tcl";

}  // namespace

std::shared_ptr<LiveMcvChart> LiveMcvChart::open() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    static bool tcl_ready = [] {
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)tcl_ready;
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK ||
        Tcl_Eval(interp, WINDOW_SCRIPT) != TCL_OK) {
        Tcl_DeleteInterp(interp);
        return nullptr;
    }
    return std::shared_ptr<LiveMcvChart>(new LiveMcvChart(interp));
}

LiveMcvChart::~LiveMcvChart() {
    if (interp_) {
        Tcl_Eval(interp_, "catch {destroy .}");
        Tcl_DeleteInterp(interp_);
    }
}

bool LiveMcvChart::closed() const {
    const char* v = Tcl_GetVar(interp_, "::mcv_chart_closed", TCL_GLOBAL_ONLY);
    return v && v[0] == '1';
}

void LiveMcvChart::process_events() {
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
    }
}

void LiveMcvChart::update(const std::vector<double>& time, const std::vector<double>& d50,
                          const std::vector<double>& lambda, const std::vector<double>& mu,
                          const std::vector<double>& br) {
    const auto now = std::chrono::steady_clock::now();
    // Copying the history at every step would cost more than the step itself on long runs:
    // data are taken only when a drawing is due.
    if (drawn_ && now - last_draw_ < min_redraw_interval) return;
    t_ = time, d50_ = d50, lam_ = lambda, mu_ = mu, br_ = br;
    redraw();
}

void LiveMcvChart::redraw() {
    drawn_ = true;
    if (closed()) {
        last_draw_ = std::chrono::steady_clock::now();
        return;
    }
    plot::Figure fig;  // the default 6.4 x 4.8 inches at 100 dots per inch
    auto& ax = fig.add_subplot();
    const std::pair<const char*, const std::vector<double>*> series[] = {
        {"D50", &d50_}, {"lambda", &lam_}, {"mu", &mu_}, {"Br", &br_}};
    for (const auto& [label, y] : series) {
        plot::LineOptions o;
        o.label = label;
        ax.plot(t_, *y, o);
    }
    ax.set_xlabel("Time (s)");
    ax.set_ylabel("Value");
    ax.set_title("MCV 参数演化");
    ax.legend();
    ax.grid(true);
    plot::RgbaBuffer buf = fig.render_rgba();

    Tk_PhotoHandle photo = Tk_FindPhoto(interp_, "mcv_chart_image");
    if (photo) {
        Tk_PhotoImageBlock block;
        block.pixelPtr = buf.pixels.data();
        block.width = buf.width;
        block.height = buf.height;
        block.pitch = buf.width * 4;
        block.pixelSize = 4;
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 3;
        Tk_PhotoPutBlock(interp_, photo, &block, 0, 0, buf.width, buf.height, TK_PHOTO_COMPOSITE_SET);
        ++draws_;
    }
    process_events();
    // The interval counts from the end of a drawing, so the solver always gets the whole
    // interval to itself, however long a drawing takes.
    last_draw_ = std::chrono::steady_clock::now();
}

void install_live_mcv_chart() {
    set_mcv_chart_factory([]() -> std::shared_ptr<McvChart> { return LiveMcvChart::open(); });
}

}  // namespace df
