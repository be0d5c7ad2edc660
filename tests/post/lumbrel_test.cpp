// The display-image reader: channels from bands, the 2..98 percentile stretch, invalid samples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "post/lumbrel.hpp"
#include "post/post_fixture.hpp"
#include "support/test_support.hpp"

using namespace df;
using namespace posttest;

namespace {
// n consecutive values: start, start + 1, ..., start + n - 1.
std::vector<double> ramp(int n, double start = 0.0) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = start + i;
    return v;
}
}  // namespace

TEST(DisplayImage, OneBandFillsAllChannelsStretchedBetweenItsPercentiles) {
    testsupport::TempDir tmp;
    // Values 0..99 stored row-major, so the value at (r, c) is 10 r + c.
    write_tif(tmp / "one.tif", 10, 10, {ramp(100)});
    const DisplayImage img = _read_rgb_tif_for_display((tmp / "one.tif").string());
    ASSERT_EQ(img.rows, 10u);
    ASSERT_EQ(img.cols, 10u);
    // p2 = 1.98 and p98 = 97.02 over the values counted three times.
    for (std::size_t ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(img.at(5, 0, ch), (50.0 - 1.98) / (97.02 - 1.98), 1e-6);  // about 0.5053
        // Values 0 and 1 lie below p2 and clamp to 0; 98 and 99 lie above p98 and clamp to 1.
        EXPECT_EQ(img.at(0, 0, ch), 0.0f);
        EXPECT_EQ(img.at(0, 1, ch), 0.0f);
        EXPECT_EQ(img.at(9, 8, ch), 1.0f);
        EXPECT_EQ(img.at(9, 9, ch), 1.0f);
    }
}

TEST(DisplayImage, RowsStayInStoredOrder) {
    testsupport::TempDir tmp;
    // Two rows of one column: the first stored row, 0, must come out as row 0 and 100 as row 1,
    // not flipped.
    write_tif(tmp / "rows.tif", 2, 1, {{0.0, 100.0}});
    const DisplayImage img = _read_rgb_tif_for_display((tmp / "rows.tif").string());
    EXPECT_EQ(img.at(0, 0, 0), 0.0f);
    EXPECT_EQ(img.at(1, 0, 0), 1.0f);
}

TEST(DisplayImage, FourBandsIgnoreAlphaTwoBandsRepeatTheFirst) {
    testsupport::TempDir tmp;
    // Band four stands for alpha; its -5000 would drag p2 far down if it were counted.
    const std::vector<double> lo(4, 0.0), hi(4, 200.0), mid = {0.0, 100.0, 200.0, 50.0};
    write_tif(tmp / "four.tif", 2, 2, {lo, mid, hi, std::vector<double>(4, -5000.0)}, {0, 1, 0, 2, 0, -1}, "Float32");
    const DisplayImage four = _read_rgb_tif_for_display((tmp / "four.tif").string());
    // Valid samples: 0 x 5, 50, 100, 200 x 5: p2 = 0, p98 = 200.
    EXPECT_EQ(four.at(0, 0, 0), 0.0f);
    // mid at (0, 1) is 100, halfway between 0 and 200.
    EXPECT_FLOAT_EQ(four.at(0, 1, 1), 0.5f);
    EXPECT_EQ(four.at(1, 1, 2), 1.0f);

    // With two bands, the third channel repeats the first band, as the loop below checks.
    write_tif(tmp / "two.tif", 2, 2, {mid, hi}, {0, 1, 0, 2, 0, -1});
    const DisplayImage two = _read_rgb_tif_for_display((tmp / "two.tif").string());
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(two.at(r, c, 2), two.at(r, c, 0));
}

TEST(DisplayImage, LowestFloatAndNonFiniteSamplesAreZeroAndLeftOutMinus9999Counts) {
    testsupport::TempDir tmp;
    const double lowest = std::numeric_limits<float>::lowest();
    std::vector<double> v = ramp(100);
    v[0] = lowest;
    v[1] = std::nan("");
    v[2] = std::numeric_limits<double>::infinity();
    v[3] = -9999.0;
    // -9999 is also declared the file's no-data value, yet it still counts as data.
    write_tif(tmp / "nd.tif", 10, 10, {v}, {0, 1, 0, 10, 0, -1}, "Float32", -9999.0);
    const DisplayImage img = _read_rgb_tif_for_display((tmp / "nd.tif").string());
    // -9999 is data and pulls p2 down; the three invalid samples take no part.
    // The one band fills all three channels, so each valid sample counts three times.
    std::vector<double> valid;
    // Three copies of the 97 samples from index 3 on, 291 values in all, matching the reader's
    // counting.
    for (int k = 0; k < 3; ++k) valid.insert(valid.end(), v.begin() + 3, v.end());
    std::sort(valid.begin(), valid.end());
    // Linear interpolation between neighbouring sorted values: q = 2 gives pos 5.8 between 4 and
    // 5, so p2 = 4.8; q = 98 gives pos 284.2 and p98 = 97.2.
    auto pct = [&](double q) {
        const double pos = q / 100.0 * (valid.size() - 1);
        const std::size_t j = static_cast<std::size_t>(pos);
        return valid[j] + (pos - j) * (valid[j + 1] - valid[j]);
    };
    const double p2 = pct(2), p98 = pct(98);
    // The lowest float, NaN and infinity come out as 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(img.at(0, static_cast<std::size_t>(i), 0), 0.0f) << i;
    EXPECT_EQ(img.at(0, 3, 0), 0.0f);  // -9999 is below p2
    EXPECT_NEAR(img.at(5, 0, 1), (50.0 - p2) / (p98 - p2), 1e-6);
}

TEST(DisplayImage, FlatOrEmptyImagesAreAllZeros) {
    testsupport::TempDir tmp;
    // A flat band has p2 equal to p98 and an all-NaN band has no valid sample; both must give
    // zeros.
    write_tif(tmp / "flat.tif", 3, 3, {std::vector<double>(9, 42.0)}, {0, 1, 0, 3, 0, -1});
    write_tif(tmp / "nan.tif", 3, 3, {std::vector<double>(9, std::nan(""))}, {0, 1, 0, 3, 0, -1});
    for (const char* name : {"flat.tif", "nan.tif"}) {
        const DisplayImage img = _read_rgb_tif_for_display((tmp / name).string());
        // 3 x 3 pixels times three channels.
        ASSERT_EQ(img.data.size(), 27u);
        for (float v : img.data) EXPECT_EQ(v, 0.0f) << name;
    }
}

TEST(DisplayImage, PathThatIsNoRasterIsAnError) {
    testsupport::TempDir tmp;
    // A missing path is NotFound; an existing file that is no raster is IoError.
    EXPECT_THROW(_read_rgb_tif_for_display((tmp / "missing.tif").string()), NotFound);
    testsupport::write_text(tmp / "text.tif", "not a raster");
    EXPECT_THROW(_read_rgb_tif_for_display((tmp / "text.tif").string()), IoError);
}
