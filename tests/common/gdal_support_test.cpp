// The raster opener every GDAL user goes through: which error a path raises and what it says.
#include <string>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/gdal_support.hpp"
#include "support/geotiff.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::TempDir;

// Calls open_raster with the given lead, or with its default when lead is null, and returns the
// message of an E. Any other exception records a failure, and the function returns "" both then
// and when nothing is thrown.
template <class E>
std::string message_of(const std::string& path, const char* lead) {
    try {
        lead ? df::gdal::open_raster(path, lead) : df::gdal::open_raster(path);
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
    }
    return "";
}

TEST(OpenRaster, MissingPathIsNotFoundWithTheLeadThePathAndGdalsReason) {
    TempDir dir;
    const std::string path = (dir / "missing.tif").string();
    const std::string msg = message_of<df::NotFound>(path, "无法打开 DEM");
    // rfind with position 0 is a starts-with check: the message must begin with the lead, a
    // full-width colon, the path and a full-width opening parenthesis.
    EXPECT_EQ(msg.rfind("无法打开 DEM：" + path + "（", 0), 0u) << msg;
    EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;
    // The last three bytes are the UTF-8 full-width closing parenthesis, so GDAL's reason sits
    // inside the parentheses at the end.
    EXPECT_EQ(msg.substr(msg.size() - 3), "）");
}

TEST(OpenRaster, FileThatIsNoRasterIsAnIoErrorUnderTheDefaultLead) {
    TempDir dir;
    const std::string path = (dir / "text.tif").string();
    testsupport::write_text(path, "not a raster");
    // A null lead selects open_raster's default lead, which the next line expects to be "无法打开栅格".
    const std::string msg = message_of<df::IoError>(path, nullptr);
    EXPECT_EQ(msg.rfind("无法打开栅格：" + path + "（", 0), 0u) << msg;
}

TEST(OpenRaster, RasterOpensForReading) {
    TempDir dir;
    const std::string path = (dir / "ok.tif").string();
    testsupport::GeoTiffSpec raster;
    // 10 * r + c gives each cell of a small raster its own value.
    raster.value = [](int, int r, int c) { return 10.0 * r + c; };
    testsupport::make_geotiff(path, raster);
    const df::gdal::Dataset ds = df::gdal::open_raster(path);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->GetRasterXSize(), raster.cols);
    EXPECT_EQ(ds->GetRasterYSize(), raster.rows);
    // open_raster opens the dataset read-only.
    EXPECT_EQ(ds->GetAccess(), GA_ReadOnly);
}

}  // namespace
