// Run records kept by box: every record reads back bit for bit as the grid it was taken of.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/run_records.hpp"

using namespace df;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

bool bitwise_equal(const Grid& a, const Grid& b) {
    return a.same_shape(b) && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A 6 x 8 state before a run: thickness with no-data cells and a negative zero.
Grid initial_state() {
    Grid g(6, 8, 0.0);
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 8; ++c) g(r, c) = 0.25 * static_cast<double>(r + c);
    g(0, 7) = NaN;
    g(1, 7) = NaN;
    g(5, 0) = -0.0;
    return g;
}

struct BoxCase {
    const char* name;
    std::function<void(Grid&)> change;
    GridBox expected;
};

}  // namespace

TEST(DifferingBox, BoundsExactlyTheCellsWhoseBitsChanged) {
    const std::vector<BoxCase> cases = {
        {"unchanged", [](Grid&) {}, {}},
        {"one cell", [](Grid& g) { g(2, 3) = 9.0; }, {2, 3, 3, 4}},
        {"zero turned negative", [](Grid& g) { g(0, 0) = -0.0; }, {0, 1, 0, 1}},
        {"negative zero turned zero", [](Grid& g) { g(5, 0) = 0.0; }, {5, 6, 0, 1}},
        {"no-data rewritten with the same NaN", [](Grid& g) { g(0, 7) = NaN; }, {}},
        {"no-data filled", [](Grid& g) { g(1, 7) = 1.0; }, {1, 2, 7, 8}},
        {"two far corners",
         [](Grid& g) {
             g(1, 6) = 5.0;
             g(4, 2) = 5.0;
         },
         {1, 5, 2, 7}},
    };
    for (const BoxCase& c : cases) {
        Grid changed = initial_state();
        c.change(changed);
        EXPECT_EQ(differing_box(initial_state(), changed), c.expected) << c.name;
    }
}

TEST(RecordList, RecordsOfWholeGridsReadBackBitForBitAndKeepOnlyTheirChanges) {
    std::vector<Grid> grids;
    Grid g = initial_state();
    grids.push_back(g);  // the first becomes the base
    g(2, 2) = 7.5;
    grids.push_back(g);
    g(3, 4) = -0.0;
    g(1, 7) = 2.0;  // a no-data cell filled
    grids.push_back(g);
    grids.push_back(initial_state());  // back to the state before: nothing kept

    const RecordList list(grids);
    ASSERT_EQ(list.size(), grids.size());
    for (std::size_t i = 0; i < grids.size(); ++i) EXPECT_TRUE(bitwise_equal(list[i], grids[i])) << "record " << i;
    EXPECT_TRUE(list.box(0).empty());
    EXPECT_EQ(list.box(1), (GridBox{2, 3, 2, 3}));
    EXPECT_EQ(list.box(2), (GridBox{1, 4, 2, 8}));
    EXPECT_TRUE(list.box(3).empty());
    // The base and the boxes (1 + 18 cells) instead of four whole grids.
    EXPECT_EQ(list.stored_bytes(), (48 + 1 + 18) * sizeof(double));
}

TEST(RecordList, ARecordTakenByItsChangedBoxReadsBackAsTheWholeGrid) {
    RecordList list;
    list.reset(initial_state());
    ASSERT_TRUE(list.follows_changes());
    Grid g = initial_state();
    g(1, 1) = 3.0;
    g(4, 5) = NaN;
    // A box larger than the changes, reaching past the grid's edge: clipped.
    list.push_changed(g, {1, 9, 1, 6});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(bitwise_equal(list[0], g));
    EXPECT_EQ(list.box(0), (GridBox{1, 6, 1, 6}));
    EXPECT_TRUE(bitwise_equal(list.front(), list.back()));
}

TEST(RecordList, AListThatDoesNotFollowChangesComparesWithItsBaseInstead) {
    // Grids added whole leave the list without a known bound of changes: a later record by box
    // finds its own box, so a wrong bound loses nothing.
    RecordList list;
    list.push_back(initial_state());
    EXPECT_FALSE(list.follows_changes());
    Grid g = initial_state();
    g(0, 0) = 4.0;
    g(5, 7) = 4.0;
    list.push_changed(g, {2, 3, 2, 3});
    EXPECT_TRUE(bitwise_equal(list[1], g));
    EXPECT_EQ(list.box(1), (GridBox{0, 6, 0, 8}));
}

TEST(RecordList, AGridOfAnotherShapeIsKeptWholeAndReadsBackAsGiven) {
    RecordList list{initial_state(), Grid(2, 3, 1.5)};
    list.push_changed(Grid(4, 4, -2.0), {0, 1, 0, 1});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.rows(1), 2u);
    EXPECT_EQ(list.cols(1), 3u);
    EXPECT_TRUE(bitwise_equal(list[1], Grid(2, 3, 1.5)));
    EXPECT_TRUE(bitwise_equal(list[2], Grid(4, 4, -2.0)));
    EXPECT_TRUE(bitwise_equal(list[0], initial_state()));
}

TEST(RecordList, ResetAndClearDropTheRecords) {
    RecordList list{initial_state(), initial_state()};
    list.reset(Grid(3, 3, 1.0));
    EXPECT_TRUE(list.empty());
    list.push_changed(Grid(3, 3, 1.0), {});
    EXPECT_TRUE(bitwise_equal(list[0], Grid(3, 3, 1.0)));
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(list.follows_changes());
    EXPECT_EQ(list.stored_bytes(), 0u);
}

TEST(RecordList, ARecordPastTheEndIsAnError) {
    const RecordList list{initial_state()};
    EXPECT_THROW((void)list[1], std::out_of_range);
    EXPECT_THROW((void)RecordList().back(), std::out_of_range);
}
