/*
 * Test helpers that write GeoTIFFs from per-band value lists and read them back through GDAL, load
 * and write PNGs with gd, walk a GIF's block structure to report its frames, and build a small
 * solver with hand-made run records. Rasters and records are row-major with the north row first,
 * matching geotransforms that step -5 in y.
 */
#include "post/post_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gd.h>
#include <gdal_priv.h>

#include "common/console.hpp"
#include "support/geotiff.hpp"

namespace posttest {

void write_tif(const fs::path& path, int rows, int cols, const std::vector<std::vector<double>>& bands,
               const std::array<double, 6>& gt, const std::string& type, std::optional<double> nodata) {
    testsupport::GeoTiffSpec s;
    s.rows = rows;
    s.cols = cols;
    s.bands = static_cast<int>(bands.size());
    s.gt = gt;
    s.nodata = nodata;
    s.type = GDALGetDataTypeByName(type.c_str());
    // Bands are numbered from 1, hence band - 1; values are taken row-major, r * cols + c. The
    // lambda refers to bands and cols by reference, and s goes out of scope when this function
    // returns.
    s.value = [&](int band, int r, int c) {
        return bands[static_cast<std::size_t>(band - 1)][static_cast<std::size_t>(r) * cols + c];
    };
    testsupport::make_geotiff(path.string(), s);
}

void write_dem(const fs::path& path, int rows, int cols) {
    // The upper edge sits at 2000 + 5 rows and y steps -5 per row, so 4 rows put the top at 2020
    // and the bottom at 2000.
    write_tif(path, rows, cols, {std::vector<double>(static_cast<std::size_t>(rows * cols), 100.0)},
              {1000.0, 5.0, 0.0, 2000.0 + 5.0 * rows, 0.0, -5.0});
}

Raster read_raster(const fs::path& path) {
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) throw std::runtime_error("cannot open " + path.string());
    Raster r;
    r.cols = ds->GetRasterXSize();
    r.rows = ds->GetRasterYSize();
    ds->GetGeoTransform(r.gt.data());
    for (int b = 1; b <= ds->GetRasterCount(); ++b) {
        GDALRasterBand* band = ds->GetRasterBand(b);
        std::vector<double> v(static_cast<std::size_t>(r.rows * r.cols));
        // Each band is converted to doubles whatever its stored type.
        if (band->RasterIO(GF_Read, 0, 0, r.cols, r.rows, v.data(), r.cols, r.rows, GDT_Float64, 0, 0) != CE_None)
            throw std::runtime_error("cannot read " + path.string());
        r.bands.push_back(std::move(v));
        // The no-data value and type name come from band 1 only.
        if (b == 1) {
            int has = 0;
            const double nd = band->GetNoDataValue(&has);
            if (has) r.nodata = nd;
            r.type = GDALGetDataTypeName(band->GetRasterDataType());
        }
    }
    GDALClose(ds);
    return r;
}

namespace {
gdImagePtr load_png(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path.string());
    gdImagePtr im = gdImageCreateFromPng(f);
    std::fclose(f);
    if (!im) throw std::runtime_error("not a PNG: " + path.string());
    return im;
}
}  // namespace

std::array<int, 2> png_size(const fs::path& path) {
    gdImagePtr im = load_png(path);
    std::array<int, 2> s{gdImageSX(im), gdImageSY(im)};
    gdImageDestroy(im);
    return s;
}

std::array<int, 4> png_pixel(const fs::path& path, int x, int y) {
    gdImagePtr im = load_png(path);
    const int c = gdImageGetTrueColorPixel(im, x, y);
    std::array<int, 4> p{gdTrueColorGetRed(c), gdTrueColorGetGreen(c), gdTrueColorGetBlue(c),
                         255 - 2 * gdTrueColorGetAlpha(c)};
    gdImageDestroy(im);
    return p;
}

void write_png(const fs::path& path, int width, int height, std::array<int, 3> rgb) {
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    gdImageFilledRectangle(im, 0, 0, width - 1, height - 1, gdTrueColor(rgb[0], rgb[1], rgb[2]));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    gdImagePng(im, f);
    std::fclose(f);
    gdImageDestroy(im);
}

GifInfo read_gif(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // GIF stores 16-bit fields little-endian; at() throws std::out_of_range on a truncated file
    // instead of reading past the end.
    auto u16 = [&](std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); };
    // The first 13 bytes are the signature, version and logical screen descriptor.
    if (b.size() < 13 || std::string(b.begin(), b.begin() + 3) != "GIF") throw std::runtime_error("not a GIF");
    GifInfo info;
    info.width = u16(6);
    info.height = u16(8);
    std::size_t p = 13;
    // If the high bit of the screen flags is set, a global colour table follows, 3 * 2^(n+1) bytes
    // for low bits n: n = 7 gives 768.
    if (b[10] & 0x80) p += 3u * (1u << ((b[10] & 7) + 1));
    // Skips a chain of length-prefixed sub-blocks and the zero byte that ends it.
    auto skip_blocks = [&]() {
        while (b.at(p) != 0) p += b.at(p) + 1u;
        ++p;
    };
    // Graphic control values arrive before the image they describe, so they wait here until the
    // next image descriptor takes them, then reset to -1.
    GifInfo::Frame pending;
    while (p < b.size()) {
        const unsigned char tag = b[p];
        if (tag == 0x3B) break;
        if (tag == 0x21) {
            const unsigned char label = b.at(p + 1);
            if (label == 0xF9) {
                // Disposal is bits 2 to 4 of the packed byte; the delay in hundredths of a second
                // follows it.
                pending.disposal = (b.at(p + 3) >> 2) & 7;
                pending.delay_cs = u16(p + 4);
            } else if (label == 0xFF && std::string(b.begin() + p + 3, b.begin() + p + 14) == "NETSCAPE2.0") {
                info.loop_count = u16(p + 16);
            }
            p += 2;
            skip_blocks();
        } else if (tag == 0x2C) {
            // The descriptor is the separator, left and top, then width, height and a flags byte:
            // 10 bytes.
            pending.width = u16(p + 5);
            pending.height = u16(p + 7);
            const unsigned char flags = b.at(p + 9);
            p += 10;
            if (flags & 0x80) p += 3u * (1u << ((flags & 7) + 1));
            ++p;  // LZW minimum code size
            skip_blocks();
            info.frames.push_back(pending);
            pending = GifInfo::Frame{};
        } else {
            // Any byte other than the trailer, an extension or an image separator throws.
            throw std::runtime_error("unexpected GIF block");
        }
    }
    return info;
}

std::vector<double> xo_of(int cols) {
    std::vector<double> v(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) v[static_cast<std::size_t>(c)] = 1000.0 + 5.0 * c;
    return v;
}
std::vector<double> yo_of(int rows) {
    std::vector<double> v(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) v[static_cast<std::size_t>(r)] = 2000.0 + 5.0 * r;
    return v;
}

std::unique_ptr<df::Talvo2D> make_sim(int rows, int cols, const std::vector<double>& times) {
    df::Grid bed(rows, cols, 100.0), body(rows, cols, 0.0);
    // The starting body is one cell of depth 1 in the middle row, second column.
    body(rows / 2, 1) = 1.0;
    df::TalvoOptions opt;
    opt.model = "voellmy";
    std::unique_ptr<df::Talvo2D> sim;
    {
        df::ConsoleCapture quiet;
        sim = std::make_unique<df::Talvo2D>(bed, body, 5.0, 5.0, opt);
    }
    // Record k puts one cell in the middle row at column k % cols, with depth 1 + 0.5 k, uh twice
    // the depth and vh 0.5: record 2 has depth 2 and uh 4.
    for (std::size_t k = 0; k < times.size(); ++k) {
        df::Grid h(rows, cols, 0.0), uh(rows, cols, 0.0), vh(rows, cols, 0.0);
        const int c = static_cast<int>(k) % cols;
        h(rows / 2, c) = 1.0 + 0.5 * static_cast<double>(k);
        uh(rows / 2, c) = 2.0 * h(rows / 2, c);
        vh(rows / 2, c) = 0.5;
        sim->h_record.push_back(h);
        sim->uh_record.push_back(uh);
        sim->vh_record.push_back(vh);
    }
    return sim;
}

}  // namespace posttest
