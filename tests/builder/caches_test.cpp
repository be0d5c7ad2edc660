/*
 * Tests the .npy caches of the case builder. save_mask and load_mask keep a 2-D unsigned byte
 * mask, save_polygon and load_polygon keep an outline as a flat float64 array, and npy::encode and
 * npy::decode handle the header. A damaged mask file is an InvalidValue, while an unusable outline
 * file reads as absent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "builder/caches.hpp"
#include "common/errors.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;

namespace df::builder {
namespace {

using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

SourceMask sample_mask() {
    // A 3 x 4 mask whose row-major bytes are 0 1 0 0, 0 1 1 0, 0 0 0 1.
    SourceMask m(3, 4, 0);
    m(0, 1) = 1;
    m(1, 1) = 1;
    m(1, 2) = 1;
    m(2, 3) = 1;
    return m;
}

TEST(MaskCache, FileIsANumpyUint8ArrayOfTheMasksShape) {
    TempDir tmp;
    save_mask(tmp / "source_mask.npy", sample_mask());
    const std::string bytes = read_text(tmp / "source_mask.npy");
    const std::string header = "{'descr': '|u1', 'fortran_order': False, 'shape': (3, 4), }";
    // A 128-byte header, then 3 x 4 one-byte cells.
    ASSERT_EQ(bytes.size(), 128u + 12u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The little-endian header length is 118: 128 bytes less the 10-byte prefix of magic, version
    // and length.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8), 118);
    EXPECT_EQ(bytes.substr(10, header.size()), header);
    EXPECT_EQ(bytes[127], '\n');
    // The dictionary is padded with spaces up to the newline at byte 127.
    EXPECT_EQ(bytes.substr(10 + header.size(), 117 - header.size()), std::string(117 - header.size(), ' '));
    EXPECT_EQ(bytes.substr(128), std::string("\0\1\0\0\0\1\1\0\0\0\0\1", 12));
}

TEST(MaskCache, RoundTripsAndReadsAnyPositiveByteAsTrue) {
    TempDir tmp;
    const fs::path p = tmp / "m.npy";
    save_mask(p, sample_mask());
    EXPECT_EQ(load_mask(p), sample_mask());

    std::string bytes = read_text(p);
    // Offset 5 of the data is row 1, column 1 (1 x 4 + 1); any positive byte loads as 1.
    bytes[128 + 5] = 7;
    write_text(p, bytes);
    const auto m = load_mask(p);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)(1, 1), 1);
}

TEST(MaskCache, ReadsFortranOrderAndBoolArraysWrittenByNumpy) {
    TempDir tmp;
    // np.save of np.asfortranarray(np.array([[True, False, False], [False, False, True]]))
    std::string header = "{'descr': '|b1', 'fortran_order': True, 'shape': (2, 3), }";
    // The padding makes prefix, text and newline fill 128 bytes.
    header.append(128 - 10 - header.size() - 1, ' ');
    header += '\n';
    std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + std::string(1, static_cast<char>(header.size())) +
                        std::string(1, '\0') + header + std::string("\1\0\0\0\0\1", 6);
    write_text(tmp / "f.npy", bytes);
    const auto m = load_mask(tmp / "f.npy");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, SourceMask(2, 3, std::vector<std::uint8_t>{1, 0, 0, 0, 0, 1}));
}

TEST(MaskCache, MissingFileIsAbsentAndADamagedOneIsAnError) {
    TempDir tmp;
    // A missing file is absent, while text, a truncated file and a directory are errors.
    EXPECT_FALSE(load_mask(tmp / "none.npy"));
    write_text(tmp / "text.npy", "not a cache");
    EXPECT_THROW(load_mask(tmp / "text.npy"), InvalidValue);
    save_mask(tmp / "cut.npy", sample_mask());
    std::string bytes = read_text(tmp / "cut.npy");
    write_text(tmp / "cut.npy", bytes.substr(0, bytes.size() - 1));
    EXPECT_THROW(load_mask(tmp / "cut.npy"), InvalidValue);
    fs::create_directory(tmp / "dir.npy");
    EXPECT_THROW(load_mask(tmp / "dir.npy"), InvalidValue);
    // a 1-D array is no mask
    write_text(tmp / "flat.npy", npy::encode("|u1", {3}, std::string("\1\0\1", 3)));
    EXPECT_THROW(load_mask(tmp / "flat.npy"), InvalidValue);
}

std::vector<SourceOutline> outlines() {
    // The cases cover an open ring, a ring list with a point after the ring closes, an empty ring
    // inside a list, an empty single ring and an empty list.
    return {
        SourceOutline::one_ring({{1.5, 2.25}, {10, 2}, {10, 12}, {-3.125, 7}}),
        SourceOutline::list_of_rings(
            {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{10, 10}, {12, 10}, {11, 13}, {9, 12}, {10, 10}, {10.5, 11}}}),
        SourceOutline::list_of_rings({{{1, 1}, {2, 2}, {3, 1}}}),
        SourceOutline::list_of_rings({{{1, 1}, {2, 2}, {3, 1}}, {}}),
        SourceOutline::one_ring({}),
        SourceOutline::list_of_rings({}),
    };
}

TEST(OutlineCache, EveryNestingComesBackAsSaved) {
    TempDir tmp;
    for (const SourceOutline& o : outlines()) {
        save_polygon(tmp / "p.npy", o);
        const auto back = load_polygon(tmp / "p.npy");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, o);
    }
}

TEST(OutlineCache, FileHoldsOnlyDoubles) {
    TempDir tmp;
    save_polygon(tmp / "p.npy", SourceOutline::one_ring({{1, 2}, {3, 4}, {5, 6}}));
    const npy::Array a = npy::decode(read_text(tmp / "p.npy"));
    EXPECT_EQ(a.descr, "<f8");
    ASSERT_EQ(a.shape, std::vector<std::uint64_t>{9});
    double v[9];
    std::memcpy(v, a.data.data(), sizeof v);
    // Kind 0 for a single ring, one ring, three vertices, then the x, y pairs; the malformed
    // arrays in AnythingElseReadsAsAbsent break exactly these counts.
    const double expected[9] = {0, 1, 3, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], expected[i]);
}

TEST(OutlineCache, AbsentOutlineLeavesTheOlderFile) {
    TempDir tmp;
    const SourceOutline older = outlines().front();
    save_polygon(tmp / "p.npy", older);
    // Saving nothing keeps the earlier file, and creates none where there was none.
    save_polygon(tmp / "p.npy", std::nullopt);
    EXPECT_EQ(load_polygon(tmp / "p.npy"), older);
    save_polygon(tmp / "q.npy", std::nullopt);
    EXPECT_FALSE(fs::exists(tmp / "q.npy"));
}

TEST(OutlineCache, AnythingElseReadsAsAbsent) {
    TempDir tmp;
    const fs::path p = tmp / "p.npy";
    // Unlike load_mask, every bad file here gives nullopt instead of throwing.
    EXPECT_FALSE(load_polygon(p));
    write_text(p, "text");
    EXPECT_FALSE(load_polygon(p));
    save_polygon(p, outlines()[1]);
    const std::string good = read_text(p);
    write_text(p, good.substr(0, good.size() - 8));  // truncated
    EXPECT_FALSE(load_polygon(p));
    // counts that do not add up to the array
    auto doubles = [](std::vector<double> v) {
        std::string d(v.size() * 8, '\0');
        std::memcpy(d.data(), v.data(), d.size());
        return d;
    };
    // Each array is a valid float64 npy file whose numbers contradict the layout, down to a count
    // of 1e300.
    for (const auto& v : std::vector<std::vector<double>>{{0, 1, 2, 1, 2, 3, 4, 9},  // one number too many
                                                          {0, 1, 3, 1, 2, 3, 4},     // one vertex short
                                                          {0, 2, 1, 0, 0, 1, 1, 1},  // one ring with two rings
                                                          {2, 1, 1, 0, 0},           // unknown kind
                                                          {1, 1, 1.5, 0, 0},         // fractional count
                                                          {1, 1, -1},                // negative count
                                                          {1, 1e300, 0}}) {
        write_text(p, npy::encode("<f8", {v.size()}, doubles(v)));
        EXPECT_FALSE(load_polygon(p)) << v.size();
    }
    // another dtype
    write_text(p, npy::encode("<i8", {2}, std::string(16, '\0')));
    EXPECT_FALSE(load_polygon(p));
    // a Python object header is never read as an outline
    {
        // An object-array header; the bytes after it are never interpreted.
        std::string h = "{'descr': '|O', 'fortran_order': False, 'shape': (1,), }";
        h.append(128 - 10 - h.size() - 1, ' ');
        h += '\n';
        write_text(p, std::string("\x93NUMPY\x01\x00", 8) + std::string(1, static_cast<char>(h.size())) +
                          std::string(1, '\0') + h + "\x80\x04N.");
    }
    EXPECT_FALSE(load_polygon(p));
    fs::remove(p);
    fs::create_directory(p);
    EXPECT_FALSE(load_polygon(p));
}

TEST(Npy, HeaderKeysInAnyOrderAndVersionTwo) {
    std::string header = "{'shape': (2,), 'fortran_order': False, 'descr': '<f8'}";
    // Version 2 stores the header length in four bytes, so the prefix is 12 bytes; the keys here
    // are out of the usual order.
    header.append(128 - 12 - header.size() - 1, ' ');
    header += '\n';
    const std::string bytes = std::string("\x93NUMPY\x02\x00", 8) + std::string(1, static_cast<char>(header.size())) +
                              std::string(3, '\0') + header + std::string(16, '\0');
    const npy::Array a = npy::decode(bytes);
    EXPECT_EQ(a.shape, std::vector<std::uint64_t>{2});
    EXPECT_EQ(a.data.size(), 16u);
}

}  // namespace
}  // namespace df::builder
