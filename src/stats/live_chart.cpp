#include "stats/live_chart.hpp"

#include <cstdlib>

#include "plot/figure.hpp"
#include "tk/tk.hpp"

namespace df {

namespace {

constexpr const char* kImage = "mcv_chart_image";
constexpr const char* kClosedVar = "::mcv_chart_closed";

}  // namespace

std::shared_ptr<LiveMcvChart> LiveMcvChart::open() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    try {
        auto tk = std::make_unique<tk::Interp>();
        tk->call({"wm", "title", ".", "MCV 参数演化"});
        tk->call({"image", "create", "photo", kImage, "-width", width, "-height", height});
        tk->call({"label", ".chart", "-image", kImage, "-borderwidth", 0});
        tk->call({"pack", ".chart"});
        tk->set_var(kClosedVar, 0);
        // Closing the window only hides it: the run goes on without the chart.
        Tcl_Interp* ip = tk->get();
        tk->command("::mcv_chart_close", [ip](const tk::Args&) {
            tk::set_var(ip, kClosedVar, 1);
            tk::call(ip, {"wm", "withdraw", "."});
        });
        tk->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", "::mcv_chart_close"});
        tk->call({"update"});
        return std::shared_ptr<LiveMcvChart>(new LiveMcvChart(std::move(tk)));
    } catch (const Failure&) {
        return nullptr;  // no window can be shown: the run goes on without it
    }
}

LiveMcvChart::LiveMcvChart(std::unique_ptr<tk::Interp> tk) : tk_(std::move(tk)) {}

LiveMcvChart::~LiveMcvChart() = default;

Tcl_Interp* LiveMcvChart::interp() const { return tk_->get(); }

bool LiveMcvChart::closed() const { return !tk_->open() || tk_->get_var(kClosedVar) == "1"; }

void LiveMcvChart::keep(const std::vector<double>& time, const std::vector<double>& d50,
                        const std::vector<double>& lambda, const std::vector<double>& mu,
                        const std::vector<double>& br) {
    // The history only grows by a row per step: only the rows not kept yet are copied, so a long
    // run costs no more per step than a short one. Anything else is taken whole.
    const std::size_t kept = t_.size();
    const bool grown = time.size() >= kept && d50.size() == time.size() && lambda.size() == time.size() &&
                       mu.size() == time.size() && br.size() == time.size() &&
                       (kept == 0 || time[kept - 1] == t_.back());
    if (!grown) {
        t_ = time, d50_ = d50, lam_ = lambda, mu_ = mu, br_ = br;
        return;
    }
    const auto from = static_cast<std::ptrdiff_t>(kept);
    t_.insert(t_.end(), time.begin() + from, time.end());
    d50_.insert(d50_.end(), d50.begin() + from, d50.end());
    lam_.insert(lam_.end(), lambda.begin() + from, lambda.end());
    mu_.insert(mu_.end(), mu.begin() + from, mu.end());
    br_.insert(br_.end(), br.begin() + from, br.end());
}

void LiveMcvChart::update(const std::vector<double>& time, const std::vector<double>& d50,
                          const std::vector<double>& lambda, const std::vector<double>& mu,
                          const std::vector<double>& br) {
    keep(time, d50, lambda, mu, br);
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_draw_ < min_redraw_interval) return;
    redraw();
}

void LiveMcvChart::finish() {
    if (!drawn_ || drawn_steps_ != t_.size()) redraw();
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
    const plot::RgbaBuffer buf = fig.render_rgba();
    tk_->put_photo(kImage, buf.width, buf.height, buf.pixels);
    ++draws_;
    drawn_steps_ = t_.size();
    tk_->update();
    // The interval counts from the end of a drawing, so the solver always gets the whole
    // interval to itself, however long a drawing takes.
    last_draw_ = std::chrono::steady_clock::now();
}

void install_live_mcv_chart() {
    set_mcv_chart_factory([]() -> std::shared_ptr<McvChart> { return LiveMcvChart::open(); });
}

}  // namespace df
