// PNG writing: the file decodes to the very picture that was drawn, and a failed write says why
// and leaves no file.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/errors.hpp"
#include "plot/plot.hpp"
#include "plot/png_writer.hpp"
#include "support/test_support.hpp"

using namespace df::plot;
namespace fs = std::filesystem;

namespace {

// The PNG's pixels as straight-alpha RGBA (opaque when the file has no alpha), and its colour type.
struct Decoded {
    int width = 0, height = 0, color_type = -1;
    std::vector<std::uint8_t> rgba;
};

// Reads through libpng's simplified API. A file that will not open leaves width and height 0 and
// color_type -1, and a failed pixel read leaves rgba empty, so either failure fails the later
// checks instead of crashing.
Decoded decode(const fs::path& path) {
    Decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return d;
    // The colour type has to be taken from the file's own format here, before the next line
    // overwrites format to ask for RGBA output.
    d.color_type = (img.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    img.format = PNG_FORMAT_RGBA;
    d.width = static_cast<int>(img.width);
    d.height = static_cast<int>(img.height);
    // Sized after format is set to RGBA, so four bytes per pixel: 240 x 160 gives 153600.
    d.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) d.rgba.clear();
    return d;
}

// A 20 x 30 field of sin(0.3 r) cos(0.2 c) with one NaN cell, plus a line and a title, so the
// picture holds gradients, transparency and text.
void draw_something(Figure& fig) {
    Axes& ax = fig.add_subplot();
    df::Grid g(20, 30, 0.0);
    for (std::size_t r = 0; r < g.rows(); ++r)
        for (std::size_t c = 0; c < g.cols(); ++c) g(r, c) = std::sin(0.3 * r) * std::cos(0.2 * c);
    g(3, 4) = std::nan("");  // transparent cell
    ax.imshow(g);
    ax.plot({0, 10, 20}, {0, 15, 5}, LineOptions{});
    ax.set_title("t = 1.0 s");
}

std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

}  // namespace

struct RoundTripCase {
    const char* name;
    const char* face;  // figure background
    int color_type;    // what the file holds
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PngRoundTrip, FileDecodesToTheDrawnPicture) {
    testsupport::TempDir tmp;
    // 3 x 2 at 80 gives the 240 x 160 pixels asserted below.
    Figure fig(3.0, 2.0, 80.0);
    fig.set_facecolor(GetParam().face);
    draw_something(fig);
    RgbaBuffer handed;
    // The callback gets the buffer the writer encodes; the file, that buffer and a fresh render
    // must all hold the same bytes.
    fig.save_png(tmp / "a.png", SaveOptions{}, [&](const RgbaBuffer& px) { handed = px; });
    const RgbaBuffer rendered = fig.render_rgba();
    const Decoded d = decode(tmp / "a.png");
    ASSERT_EQ(d.width, 240);
    ASSERT_EQ(d.height, 160);
    EXPECT_EQ(d.color_type, GetParam().color_type);
    EXPECT_EQ(d.rgba, rendered.pixels);
    EXPECT_EQ(handed.pixels, rendered.pixels);
    EXPECT_EQ(handed.width, 240);
}

// An opaque face gives a file without alpha, while "none" and a translucent face need an alpha
// channel; the last argument names each case after its name field.
INSTANTIATE_TEST_SUITE_P(Faces, PngRoundTrip,
                         ::testing::Values(RoundTripCase{"opaque", "white", PNG_COLOR_TYPE_RGB},
                                           RoundTripCase{"transparent", "none", PNG_COLOR_TYPE_RGB_ALPHA},
                                           RoundTripCase{"translucent", "#ff000080", PNG_COLOR_TYPE_RGB_ALPHA}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(PngRoundTrip, FiguresOfOtherSizesOnOneThreadEachGetTheirOwnPicture) {
    // The drawing surface is kept between figures of one size: a smaller figure between two of
    // the same size must not leave anything behind in the second.
    testsupport::TempDir tmp;
    // b is one unit at 50, so 50 pixels wide; a and c share the 240 x 160 size, so c is rendered
    // after a smaller figure, on the surface kept for that size.
    Figure a(3.0, 2.0, 80.0), b(1.0, 1.0, 50.0), c(3.0, 2.0, 80.0);
    draw_something(a);
    b.add_subplot().plot({0, 1}, {1, 0}, LineOptions{});
    a.save_png(tmp / "a.png");
    b.save_png(tmp / "b.png");
    c.save_png(tmp / "c.png");  // empty figure
    EXPECT_EQ(decode(tmp / "b.png").width, 50);
    const Decoded dc = decode(tmp / "c.png");
    // c has no axes, so every byte, alpha included, must be 255; anything drawn into a showing
    // through would break this.
    ASSERT_EQ(dc.rgba.size(), 240u * 160u * 4u);
    for (std::size_t i = 0; i < dc.rgba.size(); ++i) ASSERT_EQ(dc.rgba[i], 255) << "pixel byte " << i;
}

TEST(PngWriteFailure, MissingFolderSaysSoAndLeavesNothing) {
    testsupport::TempDir tmp;
    Figure fig(1.0, 1.0, 50.0);
    try {
        fig.save_png(tmp / "missing" / "a.png");
        FAIL() << "no error";
    } catch (const df::IoError& e) {
        EXPECT_NE(std::string(e.what()).find("a.png"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("文件夹不存在"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(PngWriteFailure, WriteCutShortSaysWhyAndLeavesNoFile) {
    // A file-size limit makes the write fail half-way (as a full disk does).
    testsupport::TempDir tmp;
    Figure fig(4.0, 3.0, 100.0);
    draw_something(fig);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, crossing the file-size limit makes the write fail with EFBIG instead
    // of killing the test process.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string what;
    try {
        fig.save_png(tmp / "a.png");
    } catch (const df::IoError& e) {
        what = e.what();
    }
    // Limit and handler are restored before any check, so a failing expectation does not leave
    // later tests under the 1000-byte limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_NE(what.find(std::strerror(EFBIG)), std::string::npos) << what;
    // The partly written file must have been removed.
    EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(PngWriteFailure, ReasonsInTheUsersWords) {
    // rfind(text, 0) == 0 tests that the reason starts with the given phrase; for EFBIG the reason
    // is exactly the system's strerror text.
    EXPECT_EQ(df::reason_text(ENOSPC).rfind("磁盘已满", 0), 0u);
    EXPECT_EQ(df::reason_text(EROFS).rfind("文件系统为只读", 0), 0u);
    EXPECT_EQ(df::reason_text(EFBIG), std::strerror(EFBIG));
}
