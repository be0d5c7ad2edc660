// The parameter tables, value typing, validation and the writer, without a display.
#include <cmath>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "config/config.hpp"
#include "editor/coravel.hpp"
#include "editor/editor_model.hpp"
#include "support/test_support.hpp"

using df::ParameterSet;
using df::Value;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace ed = df::editor;

namespace {

// The 16 parameter names in the order the groups list them; the tables, the layout, the type map
// and the writer are all checked against it.
const std::vector<std::string> kOrder = {"model",
                                         "rho",
                                         "mu",
                                         "xi",
                                         "coh",
                                         "phi",
                                         "lamb_w",
                                         "rain",
                                         "rain_intensity",
                                         "rain_duration",
                                         "alpha_u",
                                         "alpha_phi",
                                         "tall",
                                         "output_interval",
                                         "dt",
                                         "cfl"};

// ---------------------------------------------------------------- tables

TEST(Tables, GroupsInOrderWithTheirTitles) {
    // Five groups whose names, joined in order, are exactly kOrder.
    ASSERT_EQ(df::GROUPS.size(), 5u);
    EXPECT_EQ(df::GROUPS[0].title, "模型与通用参数");
    EXPECT_EQ(df::GROUPS[1].title, "Voellmy 参数");
    EXPECT_EQ(df::GROUPS[2].title,
              "Mohr\xE2\x80\x93"
              "Coulomb 参数");  // en dash
    EXPECT_EQ(df::GROUPS[3].title, "降雨机制");
    EXPECT_EQ(df::GROUPS[4].title, "模拟控制");
    std::vector<std::string> all;
    for (const auto& g : df::GROUPS) all.insert(all.end(), g.names.begin(), g.names.end());
    EXPECT_EQ(all, kOrder);
    // Sixteen distinct names: no name stands in two groups.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 16u);
}

TEST(Tables, HelpForEveryNameInParameterOrderOnOneLine) {
    // keys() gives the help entries in insertion order, which must be the parameter order.
    EXPECT_EQ(df::PARAM_HELP.keys(), kOrder);
    // Each help text must fit on one line.
    for (const auto& [k, text] : df::PARAM_HELP) EXPECT_EQ(text.find('\n'), std::string::npos) << k;
    // Full-width colon, comma and parentheses; ASCII hyphen, unit parentheses and superscripts.
    EXPECT_EQ(df::PARAM_HELP.at("rain"),
              "是否启用降雨机制\xEF\xBC\x9A"
              "0=关闭\xEF\xBC\x8C"
              "1=开启\xEF\xBC\x88仅 coulomb 有效\xEF\xBC\x89");
    EXPECT_EQ(df::PARAM_HELP.at("xi"),
              "Voellmy\xEF\xBC\x9A湍流系数 \xCE\xBE (m/s\xC2\xB2)\xEF\xBC\x88越大越不耗能\xEF\xBC\x89");
    EXPECT_EQ(df::PARAM_HELP.at("rho"), "密度 \xCF\x81 (kg/m\xC2\xB3)");
    // Only the beginning of the coh text is pinned.
    EXPECT_EQ(df::PARAM_HELP.at("coh").rfind("Mohr-Coulomb\xEF\xBC\x9A", 0), 0u);
    EXPECT_EQ(df::PARAM_HELP.at("cfl"), "CFL 数（建议 0.1~0.5）");
}

// ---------------------------------------------------------------- value kinds and texts

struct FormatCase {
    Value v;
    Value::Kind kind;
    std::string text;
};
// Gives gtest a readable name for each case through the value's repr instead of a byte dump.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.v.repr(); }

class ValueText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ValueText, KindAndText) {
    // Booleans count as integers and print as True or False; whole floats keep a trailing .0,
    // small and large ones use an exponent with at least two digits (1e-06, 1e+16), inf and nan
    // print in lower case, and a value built from text stays text even when it reads as a number.
    EXPECT_EQ(df::_infer_type(GetParam().v), GetParam().kind);
    EXPECT_EQ(df::_format_value(GetParam().v), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueText,
                         ::testing::Values(FormatCase{Value(true), Value::Kind::Integer, "True"},
                                           FormatCase{Value(false), Value::Kind::Integer, "False"},
                                           FormatCase{Value(0), Value::Kind::Integer, "0"},
                                           FormatCase{Value(1800), Value::Kind::Integer, "1800"},
                                           FormatCase{Value(-3), Value::Kind::Integer, "-3"},
                                           FormatCase{Value(0.5), Value::Kind::Floating, "0.5"},
                                           FormatCase{Value(2000.0), Value::Kind::Floating, "2000.0"},
                                           FormatCase{Value(30.0), Value::Kind::Floating, "30.0"},
                                           FormatCase{Value(1e-06), Value::Kind::Floating, "1e-06"},
                                           FormatCase{Value(1.5e-07), Value::Kind::Floating, "1.5e-07"},
                                           FormatCase{Value(1e16), Value::Kind::Floating, "1e+16"},
                                           FormatCase{Value(-INFINITY), Value::Kind::Floating, "-inf"},
                                           FormatCase{Value(NAN), Value::Kind::Floating, "nan"},
                                           FormatCase{Value("0.5"), Value::Kind::Text, "0.5"},
                                           FormatCase{Value(""), Value::Kind::Text, ""},
                                           FormatCase{Value("coulomb"), Value::Kind::Text, "coulomb"}));

// ---------------------------------------------------------------- writer

TEST(Writer, OnlyGroupNamesInGroupOrder) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    // h_dry is in no group, so the writer drops it; model and rho come out in group order although
    // given after dt.
    ParameterSet p{{"h_dry", Value(0.0001)}, {"dt", Value(0.01)}, {"rho", Value(1800)}, {"model", Value("voellmy")}};
    df::_write_parameters_txt(path, p);
    // Each group gets its header, its entries as 'name = text' and a blank line, even when it has
    // no entries.
    EXPECT_EQ(read_text(path),
              "# ===== 模型与通用参数 =====\nmodel = voellmy\nrho = 1800\n\n"
              "# ===== Voellmy 参数 =====\n\n"
              "# ===== Mohr\xE2\x80\x93"
              "Coulomb 参数 =====\n\n"
              "# ===== 降雨机制 =====\n\n"
              "# ===== 模拟控制 =====\ndt = 0.01\n\n");
}

TEST(Writer, EmptyMappingGivesTheFiveHeadersEachWithAnEmptyLine) {
    EXPECT_EQ(df::_parameters_file_text({}),
              "# ===== 模型与通用参数 =====\n\n# ===== Voellmy 参数 =====\n\n"
              "# ===== Mohr\xE2\x80\x93"
              "Coulomb 参数 =====\n\n# ===== 降雨机制 =====\n\n# ===== 模拟控制 =====\n\n");
}

TEST(Writer, EmptyTextKeepsTheSpaceAfterTheEqualsSign) {
    // Within a group the table's order rules, so coh comes before phi; empty text still writes
    // 'cfl = ' with the space.
    const auto text = df::_parameters_file_text({{"cfl", Value("")}, {"phi", Value(30.0)}, {"coh", Value(0)}});
    EXPECT_NE(text.find("\ncoh = 0\nphi = 30.0\n"), std::string::npos);
    EXPECT_NE(text.find("\ncfl = \n"), std::string::npos);
}

TEST(Writer, EntryOrderDoesNotMatterAndRewritesAreByteIdentical) {
    TempDir dir;
    ParameterSet a{{"model", Value("mcv")}, {"rho", Value(1800)}, {"phi", Value(30.0)}, {"rain", Value(0)}};
    // The same entries in reverse order must give the same bytes.
    ParameterSet b{{"rain", Value(0)}, {"phi", Value(30.0)}, {"rho", Value(1800)}, {"model", Value("mcv")}};
    df::_write_parameters_txt((dir / "a.txt").string(), a);
    df::_write_parameters_txt((dir / "b.txt").string(), b);
    const auto first = read_text(dir / "a.txt");
    EXPECT_EQ(first, read_text(dir / "b.txt"));
    // The file starts right at the header, so no byte-order mark precedes it.
    EXPECT_EQ(first.rfind("# =====", 0), 0u);  // no byte-order mark
    // Rewriting an unchanged mapping leaves the bytes as they were.
    df::_write_parameters_txt((dir / "a.txt").string(), a);
    EXPECT_EQ(read_text(dir / "a.txt"), first);
}

TEST(Writer, MissingFolderIsAnIoErrorNamingTheFile) {
    TempDir dir;
    const auto path = (dir / "gone" / "parameters.txt").string();
    try {
        // The writer creates no missing folder, and its IoError text holds the full path.
        df::_write_parameters_txt(path, {{"model", Value("mcv")}});
        FAIL() << "no error";
    } catch (const df::IoError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
    // Nothing was created on the way.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

// A write that fails half-way (file size limit) leaves the earlier file whole and no stray file.
TEST(Writer, FailedWriteLeavesTheEarlierFileWhole) {
    TempDir dir;
    const auto path = dir / "parameters.txt";
    const std::string earlier = "# ===== 模型与通用参数 =====\nmodel = mcv\n";
    write_text(path, earlier);

    // With SIGXFSZ ignored, writing past RLIMIT_FSIZE makes the write call fail instead of ending
    // the process, so the writer can report the failure as IoError.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back to the old value without privilege.
    small.rlim_cur = 64;  // the file text is several hundred bytes
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        ParameterSet p;
        for (const auto& k : kOrder) p.set(k, Value(1.25));
        df::_write_parameters_txt(path.string(), p);
    } catch (const df::IoError&) {
        threw = true;
    }
    // Limit and handler are restored before any assertion, so the rest of the process is not held
    // to 64 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(threw);
    // The earlier content is untouched, and the folder holds only that file, so the partly written
    // temporary was removed.
    EXPECT_EQ(read_text(path), earlier);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

// The file the path names gets the new content, as an in-place write would give it.
TEST(Writer, ALinkedFileIsWrittenThroughTheLink) {
    TempDir dir;
    std::filesystem::create_directories(dir / "shared");
    std::filesystem::create_directories(dir / "case");
    write_text(dir / "shared" / "parameters.txt", "earlier\n");
    const auto link = dir / "case" / "parameters.txt";
    // The link target is relative to the link's own folder.
    std::filesystem::create_symlink("../shared/parameters.txt", link);
    df::_write_parameters_txt(link.string(), {{"model", Value("mcv")}});
    // The link stays a link: the new content went into the shared file rather than into a file
    // that replaced the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_text(dir / "shared" / "parameters.txt"), df::_parameters_file_text({{"model", Value("mcv")}}));
}

// A save removes the temporaries of the parameter file that a killed save left; nothing else.
TEST(Writer, ASaveRemovesTemporariesOfAKilledSave) {
    TempDir dir;
    // A child that exits at once and is reaped gives a process id that no longer runs, so a
    // temporary named with it stands for one left by a killed save.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    const std::string dead = std::to_string(ended);
    // A temporary of parameters.txt: a dot, the file name, .tmp, the dead process id and _0.
    const auto left = dir / (".parameters.txt.tmp" + dead + "_0");
    // Files a save must leave alone: a temporary of another file name, one whose suffix is no
    // process id, and a backup.
    const std::vector<std::filesystem::path> kept = {dir / (".z.txt.tmp" + dead + "_0"),
                                                     dir / ".parameters.txt.tmp_mine", dir / "parameters.txt.bak"};
    write_text(left, "half");
    for (const auto& f : kept) write_text(f, "mine");
    df::_write_parameters_txt((dir / "parameters.txt").string(), {{"rho", Value(1800)}});
    EXPECT_FALSE(std::filesystem::exists(left));
    for (const auto& f : kept) EXPECT_EQ(read_text(f), "mine") << f;
}

TEST(Writer, TheFilesPermissionsAreKept) {
    namespace fs = std::filesystem;
    TempDir dir;
    const auto path = dir / "parameters.txt";
    // Two permission sets, one with write for others, and each must survive the rewrite unchanged.
    for (const auto perms : {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read | fs::perms::others_write}) {
        write_text(path, "earlier\n");
        fs::permissions(path, perms);
        df::_write_parameters_txt(path.string(), {{"rho", Value(1800)}});
        EXPECT_EQ(fs::status(path).permissions(), perms);
        EXPECT_NE(read_text(path).find("rho = 1800"), std::string::npos);
    }
}

TEST(Writer, AFileThatMayNotBeWrittenIsAnIoErrorAndStaysAsItWas) {
    // Root may write a read-only file, so the refusal cannot be seen.
    if (::geteuid() == 0) GTEST_SKIP() << "every file is writable for root";
    TempDir dir;
    const auto path = dir / "parameters.txt";
    write_text(path, "earlier\n");
    // Read-only for the owner: the write must fail with IoError and leave the content.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_THROW(df::_write_parameters_txt(path.string(), {{"rho", Value(1800)}}), df::IoError);
    EXPECT_EQ(read_text(path), "earlier\n");
}

TEST(Writer, ReadsBackWithTheSameKinds) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    // Every row with a value, mixing integers, floats in plain and exponent form and an empty
    // text, so the read-back must return each as written.
    ParameterSet p{{"model", Value("coulomb")},
                   {"rho", Value(1800)},
                   {"mu", Value(0.2)},
                   {"xi", Value(500.0)},
                   {"coh", Value(2000.0)},
                   {"phi", Value(30.0)},
                   {"lamb_w", Value(0.3)},
                   {"rain", Value(1)},
                   {"rain_intensity", Value("")},
                   {"rain_duration", Value(3600)},
                   {"alpha_u", Value(1e-05)},
                   {"alpha_phi", Value(1.5e-07)},
                   {"tall", Value(60)},
                   {"output_interval", Value(1.0)},
                   {"dt", Value(0.01)},
                   {"cfl", Value(0.3)}};
    df::_write_parameters_txt(path, p);
    EXPECT_EQ(df::read_parameters(path), p);
}

// ---------------------------------------------------------------- keys the dialog does not edit

// The groups of a file whose 16 values are those of the demonstration case.
const char* kGroups =
    "# ===== 模型与通用参数 =====\nmodel = mcv\nrho = 1800\n\n"
    "# ===== Voellmy 参数 =====\nmu = 0.2\nxi = 500.0\n\n"
    "# ===== Mohr\xE2\x80\x93"
    "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
    "# ===== 降雨机制 =====\nrain = 0\nrain_intensity = 20.0\nrain_duration = 3600\nalpha_u = 1e-06\n"
    "alpha_phi = 0.5\n\n"
    "# ===== 模拟控制 =====\ntall = 60\noutput_interval = 1.0\ndt = 0.01\ncfl = 0.3\n\n";

TEST(Writer, KeptKeysFollowTheGroupsInTheirOrderWithTheirText) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    write_text(path, kGroups);
    const ParameterSet p = df::read_parameters(path);
    // Keys outside the groups, in the given order, with texts kept as written (1e-4 stays 1e-4)
    // and an empty text allowed.
    const df::OrderedMap<std::string> kept{{"mu_min", "0.05"}, {"h_dry", "1e-4"}, {"note", ""}, {"D0", "0.123"}};
    // Kept keys go after the last group as 'name = text' lines, with no header and no blank line
    // after them.
    EXPECT_EQ(df::_parameters_file_text(p, kept),
              std::string(kGroups) + "mu_min = 0.05\nh_dry = 1e-4\nnote = \nD0 = 0.123\n");
    // Nothing kept: the groups alone, as the file was.
    EXPECT_EQ(df::_parameters_file_text(p, {}), kGroups);
    df::_write_parameters_txt(path, p, kept);
    std::vector<std::string> order = kOrder;
    order.insert(order.end(), {"mu_min", "h_dry", "note", "D0"});
    // read_parameter_texts gives keys in file order: the 16 group keys, then the kept ones.
    EXPECT_EQ(df::read_parameter_texts(path).keys(), order);
}

// The keys outside the groups, wherever the file has them, in file order and with the text the
// file gives (a name given twice: its first place, its last text).
TEST(Writer, KeptTextsAreTheFilesKeysOutsideTheGroups) {
    TempDir dir;
    const auto path = (dir / "parameters.txt").string();
    // D0 appears before any header and again later, open_boundary is indented with extra spaces,
    // and v_cap has no spaces around '='.
    write_text(path,
               "D0 = 0.123\n# ===== 模型与通用参数 =====\nmodel = mcv\n  open_boundary =  1  \nrho = 1800\n\n"
               "alpha = 7.50\nD0 = 0.1230\nmu = 0.2\nv_cap=80\n");
    // The group keys model, rho and mu are left out, the texts are trimmed, and D0 keeps its first
    // place with its last text, 0.1230, as written.
    const df::OrderedMap<std::string> kept = df::_kept_texts(df::read_parameter_texts(path));
    EXPECT_EQ(kept, (df::OrderedMap<std::string>{
                        {"D0", "0.1230"}, {"open_boundary", "1"}, {"alpha", "7.50"}, {"v_cap", "80"}}));
}

// ---------------------------------------------------------------- decimal reading

struct DecimalCase {
    std::string text;
    bool ok;
};
// Quotes each text, so an empty case is visible in gtest's output.
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class Decimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(Decimal, Grammar) {
    double d = 0;
    // Only the verdict is checked, not the value left in d.
    EXPECT_EQ(ed::read_decimal(GetParam().text, d), GetParam().ok);
}

// Accepted are an optional sign, digits with a dot on either side, an exponent with digits, and
// inf, infinity and nan in any case; refused are empty text, a lone dot, an exponent without
// mantissa or digits, comma or underscore separators, hex floats, nan with a payload, two signs,
// inner spaces and a cut-off infinity.
INSTANTIATE_TEST_SUITE_P(Texts, Decimal,
                         ::testing::Values(DecimalCase{"1", true}, DecimalCase{"-2.5", true}, DecimalCase{"+.5", true},
                                           DecimalCase{"5.", true}, DecimalCase{"1e3", true}, DecimalCase{"1E-3", true},
                                           DecimalCase{"2.5e+07", true}, DecimalCase{"inf", true},
                                           DecimalCase{"-Infinity", true}, DecimalCase{"NaN", true},
                                           DecimalCase{"", false}, DecimalCase{".", false}, DecimalCase{"e5", false},
                                           DecimalCase{"1e", false}, DecimalCase{"1,5", false},
                                           DecimalCase{"1_000", false}, DecimalCase{"0x1p3", false},
                                           DecimalCase{"abc", false}, DecimalCase{"nan(1)", false},
                                           DecimalCase{"--1", false}, DecimalCase{"1 2", false},
                                           DecimalCase{"infin", false}));

// ---------------------------------------------------------------- layout

ParameterSet loaded_sample() {
    // A loaded file with a text, an integer, two floats and h_dry, which has no row.
    return {{"model", Value("voellmy")},
            {"rho", Value(1800)},
            {"dt", Value(0.01)},
            {"alpha_u", Value(1e-06)},
            {"h_dry", Value(1e-4)}};
}

// Flattens the groups' rows into one list in layout order, so index i matches kOrder[i].
std::vector<ed::RowSpec> all_rows(const std::vector<ed::GroupSpec>& layout) {
    std::vector<ed::RowSpec> rows;
    for (const auto& g : layout) rows.insert(rows.end(), g.rows.begin(), g.rows.end());
    return rows;
}

TEST(Layout, SixteenRowsInGroupOrderWithInitialTexts) {
    const auto layout = ed::build_layout(loaded_sample());
    ASSERT_EQ(layout.size(), 5u);
    const auto rows = all_rows(layout);
    ASSERT_EQ(rows.size(), 16u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].key, kOrder[i]);
    // rain_intensity is the second row of the rain group, and row is its index within that group.
    EXPECT_EQ(layout[3].rows[1].key, "rain_intensity");
    EXPECT_EQ(layout[3].rows[1].row, 1);
    // type_map_of gives one kind per row, 16 in all, and nothing for h_dry.
    const auto tm = ed::type_map_of(layout);
    EXPECT_EQ(tm.keys(), kOrder);  // h_dry gets no row
    EXPECT_EQ(rows[0].initial, "voellmy");
    // The model row is a combo box and the rain row radio buttons; the other rows start from the
    // formatted value text.
    EXPECT_EQ(rows[0].widget, ed::WidgetKind::Combo);
    EXPECT_EQ(rows[1].initial, "1800");
    EXPECT_EQ(tm.at("rho"), Value::Kind::Integer);
    EXPECT_EQ(rows[14].initial, "0.01");
    EXPECT_EQ(tm.at("dt"), Value::Kind::Floating);
    EXPECT_EQ(rows[10].initial, "1e-06");
    EXPECT_EQ(rows[7].widget, ed::WidgetKind::Radio);
    EXPECT_EQ(rows[7].initial, "0");
    EXPECT_EQ(tm.at("rain"), Value::Kind::Integer);
    EXPECT_EQ(rows[2].initial, "");  // mu missing: empty text, text kind
    EXPECT_EQ(tm.at("mu"), Value::Kind::Text);
    // xi is row 3, and each row carries its help text.
    EXPECT_EQ(rows[3].help, df::PARAM_HELP.at("xi"));
}

TEST(Layout, MissingModelShowsCoulombAndOddModelShowsAsIs) {
    // Without a model the row starts at coulomb; an unknown or differently cased model starts
    // unchanged.
    EXPECT_EQ(all_rows(ed::build_layout({}))[0].initial, "coulomb");
    EXPECT_EQ(all_rows(ed::build_layout({{"model", Value("Voellmy")}}))[0].initial, "Voellmy");
    EXPECT_EQ(all_rows(ed::build_layout({{"model", Value("abc")}}))[0].initial, "abc");
}

struct RainCase {
    Value loaded;
    std::string initial;  // empty: no integer reading
};
void PrintTo(const RainCase& c, std::ostream* os) { *os << c.loaded.repr(); }

class RainStart : public ::testing::TestWithParam<RainCase> {};

TEST_P(RainStart, IntegerReadingOfTheLoadedValue) {
    const ParameterSet p{{"rain", GetParam().loaded}};
    // An empty expected text means the loaded rain value has no integer reading, and build_layout
    // throws InvalidValue.
    if (GetParam().initial.empty()) {
        EXPECT_THROW(ed::build_layout(p), df::InvalidValue);
    } else {
        EXPECT_EQ(all_rows(ed::build_layout(p))[7].initial, GetParam().initial);
    }
}

// Floats are cut toward zero (0.7 to 0, -1.5 to -1), true reads as 1 and the text '1' as 1; other
// text, '1.0' included, infinity and NaN are refused.
INSTANTIATE_TEST_SUITE_P(Values, RainStart,
                         ::testing::Values(RainCase{Value(2), "2"}, RainCase{Value(1.0), "1"},
                                           RainCase{Value(0.7), "0"}, RainCase{Value(-1.5), "-1"},
                                           RainCase{Value(true), "1"}, RainCase{Value("1"), "1"},
                                           RainCase{Value("abc"), ""}, RainCase{Value(""), ""},
                                           RainCase{Value("1.0"), ""}, RainCase{Value(INFINITY), ""},
                                           RainCase{Value(NAN), ""}));

TEST(Layout, TitleAndHeaderLines) {
    // No case name and an empty one give the same plain title; a name is added after ' - '.
    EXPECT_EQ(ed::window_title(std::nullopt), "Talvo2D 参数编辑器");
    EXPECT_EQ(ed::window_title(std::string()), "Talvo2D 参数编辑器");
    EXPECT_EQ(ed::window_title(std::string("case_5")), "Talvo2D 参数编辑器 - case_5");
    // Without a case the first line names the file; with one it names the case.
    EXPECT_EQ(ed::header_lines("p.txt", std::string()),
              (std::vector<std::string>{"文件：p.txt", "修改后点击【保存并继续】写回 parameters.txt，然后运行模拟。"}));
    EXPECT_EQ(ed::header_lines("p.txt", std::string("case_5"))[0], "当前算例：case_5");
}

// ---------------------------------------------------------------- save

class Save : public ::testing::Test {
protected:
    // The loaded file: tall integer, dt floating, rain_intensity absent.
    ParameterSet loaded{{"model", Value("coulomb")}, {"rho", Value(1800)}, {"tall", Value(60)},
                        {"dt", Value(0.01)},         {"rain", Value(1.0)}, {"h_dry", Value(1e-4)}};
    TempDir dir;
    std::string path = (dir / "parameters.txt").string();
    // SetUp writes this first, so a refused save can be seen to leave the file untouched.
    std::string earlier = "earlier content\n";

    void SetUp() override { write_text(path, earlier); }

    // The texts the window starts with, with some replaced.
    df::OrderedMap<std::string> texts(std::initializer_list<std::pair<const char*, const char*>> changes = {}) {
        // Starts from each row's initial text, as the window would show it, then applies the
        // test's changes by key.
        df::OrderedMap<std::string> t;
        for (const auto& g : ed::build_layout(loaded))
            for (const auto& r : g.rows) t.set(r.key, r.initial);
        for (const auto& [k, v] : changes) t.set(k, v);
        return t;
    }
    ed::SaveOutcome save(const df::OrderedMap<std::string>& t) {
        // Saves with the kinds the layout derives from the loaded mapping, so each row's kind
        // follows its loaded value.
        return ed::save_parameters(path, loaded, ed::type_map_of(ed::build_layout(loaded)), t);
    }
};

struct TypedCase {
    const char* key;
    const char* text;
    Value expected;  // text "!" : conversion error
};
// Escapes CR and LF, so a case's text stays on one line in gtest's output.
void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.key << "='";
    for (const char* p = c.text; *p; ++p) *os << (*p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p));
    *os << "'";
}

class SaveTyped : public Save, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(SaveTyped, RowTextBecomesAValueOfTheRowKind) {
    const auto& c = GetParam();
    const auto out = save(texts({{c.key, c.text}}));
    // The text '!' marks a case that must be refused as a format error naming the key, with the
    // file left as it was.
    if (c.expected.is_text() && c.expected.as_text() == "!") {
        EXPECT_FALSE(out.saved);
        EXPECT_EQ(out.title, "参数格式错误");
        EXPECT_EQ(out.message.rfind("请检查输入：\n", 0), 0u);
        EXPECT_NE(out.message.find(c.key), std::string::npos) << out.message;
        EXPECT_EQ(read_text(path), earlier);
        return;
    }
    ASSERT_TRUE(out.saved) << out.message;
    const Value& v = out.params.at(c.key);
    EXPECT_EQ(v.kind(), c.expected.kind());
    // NaN never equals itself, so such an expectation is checked with isnan.
    if (c.expected.is_floating() && std::isnan(c.expected.as_double()))
        EXPECT_TRUE(std::isnan(v.as_double()));
    else
        EXPECT_EQ(v, c.expected);
    // The file reads back the same value in the same kind.
    const Value back = df::read_parameters(path).at(c.key);
    // A text value may read back as a number (' 0.3 ' is saved as the text 0.3 and reads back as
    // floating), so the printed form is always compared and the kind only for numbers.
    EXPECT_EQ(back.str(), c.expected.str());
    if (!c.expected.is_text()) {
        EXPECT_EQ(back.kind(), c.expected.kind());
    }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so an integer row must be read without
// going through floating point; 1e30 is too large for an integer and is saved as floating, while
// 1e999 overflows and is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, SaveTyped,
    ::testing::Values(
        // Rows the file gave as whole numbers (tall 60, rho 1800): a whole number stays an
        // integer, a fraction is saved as the floating value typed, never cut.
        TypedCase{"tall", "60", Value(60)}, TypedCase{"tall", "+60", Value(60)}, TypedCase{"tall", "1e3", Value(1000)},
        TypedCase{"tall", "  75 ", Value(75)}, TypedCase{"tall", "60.0", Value(60)},
        TypedCase{"tall", "60.9", Value(60.9)}, TypedCase{"tall", "0.5", Value(0.5)},
        TypedCase{"rho", "0.25", Value(0.25)}, TypedCase{"rho", "750.9", Value(750.9)},
        TypedCase{"rho", "1e-1", Value(0.1)}, TypedCase{"rho", "2.5e0", Value(2.5)},
        TypedCase{"rho", "9007199254740993", Value(9007199254740993LL)}, TypedCase{"tall", "1e30", Value(1e30)},
        TypedCase{"tall", "", Value("!")}, TypedCase{"tall", "abc", Value("!")}, TypedCase{"tall", "inf", Value("!")},
        TypedCase{"tall", "-nan", Value("!")}, TypedCase{"tall", "1e999", Value("!")},
        TypedCase{"dt", "0.005", Value(0.005)}, TypedCase{"dt", "1e-3", Value(0.001)},
        TypedCase{"dt", "nan", Value("!")}, TypedCase{"dt", "", Value("!")},
        // The solver computes with every number row: nan and the infinities are refused.
        TypedCase{"dt", "-NaN", Value("!")}, TypedCase{"dt", "inf", Value("!")},
        TypedCase{"dt", "-Infinity", Value("!")}, TypedCase{"dt", "1e999", Value("!")},
        TypedCase{"dt", "1,5", Value("!")}, TypedCase{"rain_intensity", "", Value("")},
        TypedCase{"rain_intensity", " 0.3 ", Value("0.3")}, TypedCase{"model", " Voellmy ", Value("Voellmy")},
        TypedCase{"model", "MCV", Value("MCV")},
        // White space typed through an input method: ideographic and no-break spaces.
        TypedCase{"dt", "0.005\u3000", Value(0.005)}, TypedCase{"tall", "\u00a075\u3000 ", Value(75)},
        TypedCase{"rain_intensity", "\u3000abc\u2003", Value("abc")},
        TypedCase{"rain_intensity", "a\u3000b", Value("a\u3000b")}, TypedCase{"model", "\u3000mcv\t", Value("mcv")},
        // A line break would split the value over two lines of the file.
        TypedCase{"rain_intensity", "a\nb", Value("!")}, TypedCase{"rain_intensity", "a\r\nb", Value("!")},
        TypedCase{"rain_intensity", "a\rb", Value("!")}));

TEST_F(Save, NothingChangedRewritesTheFileAndAddsTheMissingNames) {
    // Saving the initial texts unchanged still rewrites the file in the writer's form.
    const auto out = save(texts());
    ASSERT_TRUE(out.saved) << out.message;
    // Loaded names first, in loaded order (h_dry kept), then the missing rows in row order.
    std::vector<std::string> keys = {"model", "rho", "tall", "dt", "rain", "h_dry"};
    for (const auto& k : kOrder)
        if (!loaded.contains(k)) keys.push_back(k);
    EXPECT_EQ(out.params.keys(), keys);
    // The loaded 1.0 comes back as integer 1, because the rain row reads integers.
    EXPECT_EQ(out.params.at("rain"), Value(1));
    EXPECT_EQ(out.params.at("h_dry"), Value(1e-4));
    // A missing row is saved as empty text and written as 'mu = '.
    EXPECT_EQ(out.params.at("mu"), Value(""));
    EXPECT_EQ(read_text(path),
              "# ===== 模型与通用参数 =====\nmodel = coulomb\nrho = 1800\n\n"
              "# ===== Voellmy 参数 =====\nmu = \nxi = \n\n"
              "# ===== Mohr\xE2\x80\x93"
              "Coulomb 参数 =====\ncoh = \nphi = \nlamb_w = \n\n"
              "# ===== 降雨机制 =====\nrain = 1\nrain_intensity = \nrain_duration = \nalpha_u = \nalpha_phi = \n\n"
              "# ===== 模拟控制 =====\ntall = 60\noutput_interval = \ndt = 0.01\ncfl = \n\n");
    // The loaded mapping is left as it was.
    EXPECT_EQ(loaded.size(), 6u);
}

// A save through the dialog writes the loaded file's other keys back as they were, and a second
// save of the saved file gives the same bytes.
TEST_F(Save, KeysOutsideTheGroupsAreWrittenBackUnchanged) {
    // D0 sits before the groups and mu_min and h_dry after them; the save moves D0 after the
    // groups.
    write_text(path, std::string("D0 = 0.123\n") + kGroups + "mu_min = 0.05\nh_dry = 1e-4\n");
    for (int round = 0; round < 2; ++round) {
        const auto file_texts = df::read_parameter_texts(path);
        loaded = df::read_parameters(path);
        // The kept texts are passed so the keys outside the groups are written back; the second
        // round reads the first round's output and must give the same bytes.
        const auto out = ed::save_parameters(path, loaded, ed::type_map_of(ed::build_layout(loaded)), texts(),
                                             df::_kept_texts(file_texts));
        ASSERT_TRUE(out.saved) << out.message;
        EXPECT_EQ(read_text(path), std::string(kGroups) + "D0 = 0.123\nmu_min = 0.05\nh_dry = 1e-4\n") << round;
    }
    const ParameterSet back = df::read_parameters(path);
    // The kept texts still read back as numbers.
    EXPECT_EQ(back.at("D0"), Value(0.123));
    EXPECT_EQ(back.at("mu_min"), Value(0.05));
    EXPECT_EQ(back.at("h_dry"), Value(1e-4));
}

// The dialog's save of a file, as it loads the file: its comments and keys without a row kept.
struct KeepCase {
    const char* name;
    std::string file;   // the file before the save
    std::string saved;  // the file after it
};

// Names each case in gtest's output by its name field.
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class SaveKeeps : public Save, public ::testing::WithParamInterface<KeepCase> {};

// The user's comment lines and the keys without a row follow the groups in the file's order,
// each as the file holds it; the writer's group headers are written once, by the writer. A
// second save gives the same bytes, and the run reads the same values from the saved file.
TEST_P(SaveKeeps, CommentsAndKeysWithoutARowFollowTheGroupsInFileOrder) {
    const KeepCase& c = GetParam();
    write_text(path, c.file);
    const ParameterSet before = df::read_parameters(path);
    for (int round = 0; round < 2; ++round) {
        loaded = df::read_parameters(path);
        const auto out = ed::save_parameters(path, loaded, ed::type_map_of(ed::build_layout(loaded)), texts(),
                                             df::_kept_lines(df::read_parameter_lines(path)));
        ASSERT_TRUE(out.saved) << out.message;
        EXPECT_EQ(read_text(path), c.saved) << "save " << round + 1;
    }
    const ParameterSet after = df::read_parameters(path);
    // The saved file gives the same keys and values as before, so moving lines changes nothing the
    // run reads.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [key, value] : before) EXPECT_EQ(after.at(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveKeeps,
    ::testing::Values(
        // Only the writer's lines: the bytes of the file, as every save wrote them.
        KeepCase{"WriterLinesOnly", kGroups, kGroups},
        KeepCase{"KeysWithoutComments", std::string("D0 = 0.123\n") + kGroups + "mu_min = 0.05\n",
                 std::string(kGroups) + "D0 = 0.123\nmu_min = 0.05\n"},
        // Notes above, between and after the groups; an indented note keeps its blanks; a header
        // of the writer's, indented, is its own; a header with a title of no group is a note; a
        // key given twice stands at its first place with its last text.
        KeepCase{"CommentsBetweenAndAfterTheGroups",
                 "# calibrated on the 2019 event\n"
                 "# ===== 模型与通用参数 =====\nmodel = mcv\nrho = 1800\n\n"
                 "# ===== Voellmy 参数 =====\nmu = 0.2\n# xi from the back analysis\nxi = 500.0\n\n"
                 "# ===== Mohr\xE2\x80\x93"
                 "Coulomb 参数 =====\ncoh = 2000.0\nphi = 30.0\nlamb_w = 0.3\n\n"
                 "D0 = 0.1\n  # ===== 降雨机制 =====  \nrain = 0\nrain_intensity = 20.0\nrain_duration = 3600\n"
                 "alpha_u = 1e-06\nalpha_phi = 0.5\n\n"
                 "# ===== 模拟控制 =====\ntall = 60\noutput_interval = 1.0\ndt = 0.01\ncfl = 0.3\n\n"
                 "# ===== 旧参数 =====\nmu_min = 0.05\n\n    # boundary from the survey, 2020\nD0 = 0.123\n#\n",
                 std::string(kGroups) +
                     "# calibrated on the 2019 event\n# xi from the back analysis\nD0 = 0.123\n"
                     "# ===== 旧参数 =====\nmu_min = 0.05\n    # boundary from the survey, 2020\n#\n"},
        // Whatever a comment's line end (CR LF, CR CR LF, a last line without one), the save
        // writes the comment's text once with a line feed; a carriage return inside it stays.
        KeepCase{"CommentLineEnds",
                 std::string(kGroups) + "# crlf\r\n# twice converted\r\r\n# a\rb\n# last\r\r",
                 std::string(kGroups) + "# crlf\n# twice converted\n# a\rb\n# last\n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The lines a save keeps, from the lines of a file: comments as they stand, keys outside the
// groups with their texts; no group key, no group header.
TEST(Writer, KeptLinesFollowTheGroupsAsTheFileHoldsThem) {
    // Each pair is a key and its text; an empty key marks a comment line whose text is the whole
    // line.
    const df::KeptLines kept = df::_kept_lines({{"", "# ===== 模拟控制 ====="},
                                                {"tall", "60"},
                                                {"", "\t# note = not a key"},
                                                {"h_dry", "1e-4"},
                                                {"", "# second note"},
                                                {"note", ""}});
    // The header and the group key tall are dropped, the tab-indented line stays a comment despite
    // its '=', and the kept key with empty text stays.
    EXPECT_EQ(kept.lines, (std::vector<df::ParameterLine>{
                              {"", "\t# note = not a key"}, {"h_dry", "1e-4"}, {"", "# second note"}, {"note", ""}}));
    // Kept lines follow the groups: comments as they stand, keys as 'name = text'.
    EXPECT_EQ(df::_parameters_file_text({}, kept),
              df::_parameters_file_text({}) + "\t# note = not a key\nh_dry = 1e-4\n# second note\nnote = \n");
}

struct RangeCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> rows;   // row texts
    std::vector<std::pair<const char*, Value>> file_values;  // values of the loaded file (a row's kind follows)
    std::vector<std::string> named;                          // texts the message holds; empty: saved
};

class SaveRange : public Save, public ::testing::WithParamInterface<RangeCase> {};

// Values no physical reading allows are refused with the key, the value and the range, and the
// file stays as it was; the edges of each range are saved.
TEST_P(SaveRange, RefusesValuesOutsideTheirRange) {
    const RangeCase& c = GetParam();
    // File values go into the loaded mapping before the texts are built, so a row's kind and the
    // MCV constants come from them.
    for (const auto& [key, value] : c.file_values) loaded.set(key, value);
    df::OrderedMap<std::string> t = texts();
    for (const auto& [key, text] : c.rows) t.set(key, text);
    const auto out = save(t);
    // No named texts means the save must succeed.
    if (c.named.empty()) {
        EXPECT_TRUE(out.saved) << out.message;
        return;
    }
    EXPECT_FALSE(out.saved);
    EXPECT_EQ(out.title, "参数超出范围");
    // The message opens with the fixed heading and names the key, the value as read and the
    // allowed range.
    EXPECT_EQ(out.message.rfind("请检查输入：\n参数 ", 0), 0u) << out.message;
    for (const auto& text : c.named) EXPECT_NE(out.message.find(text), std::string::npos) << out.message;
    // A refused value leaves the earlier file as it was.
    EXPECT_EQ(read_text(path), earlier);
}

// The edges pass: tall above 0, phi from 0 up to but not including 90, lamb_w from 0 to 1, mu and
// coh from 0; a fraction in an integer row is checked as typed, so tall 0.5 passes where 0 fails,
// and mu typed as -1 is named in its floating form -1.0.
INSTANTIATE_TEST_SUITE_P(
    Values, SaveRange,
    ::testing::Values(
        RangeCase{"TallZero", {{"tall", "0"}}, {}, {"tall", "的值 0 ", "tall > 0"}},
        // A fraction typed into a row the file gave as a whole number is checked as typed.
        RangeCase{"TallNegativeFraction", {{"tall", "-2.5"}}, {}, {"tall", "的值 -2.5 ", "tall > 0"}},
        RangeCase{"TallFractionBelowOne", {{"tall", "0.5"}}, {}, {}},
        RangeCase{"LambWFractionOnAWholeRow",
                  {{"lamb_w", "1.9"}},
                  {{"lamb_w", Value(0)}},
                  {"lamb_w", "的值 1.9 ", "0 ≤ lamb_w ≤ 1"}},
        RangeCase{"MuNegative", {{"model", "voellmy"}, {"mu", "-1"}, {"xi", "500"}}, {}, {"mu", "-1.0", "mu ≥ 0"}},
        RangeCase{"MuZero", {{"model", "voellmy"}, {"mu", "0"}, {"xi", "500"}}, {}, {}},
        RangeCase{"CohNegative", {{"coh", "-5000"}}, {}, {"coh", "-5000.0", "coh ≥ 0"}},
        RangeCase{"PhiNinetyFive", {{"phi", "95"}}, {}, {"phi", "95.0", "0 ≤ phi < 90"}},
        RangeCase{"PhiNinety", {{"phi", "90"}}, {}, {"phi", "0 ≤ phi < 90"}},
        RangeCase{"PhiNegative", {{"phi", "-1"}}, {}, {"phi", "0 ≤ phi < 90"}},
        RangeCase{"PhiZero", {{"phi", "0"}}, {}, {}},
        RangeCase{"LambWTwo", {{"lamb_w", "2"}}, {}, {"lamb_w", "2.0", "0 ≤ lamb_w ≤ 1"}},
        RangeCase{"LambWOne", {{"lamb_w", "1"}}, {}, {}},
        RangeCase{"RainIntensityNegative", {{"rain_intensity", "-0.1"}}, {}, {"rain_intensity", "-0.1"}},
        RangeCase{"RainDurationNegative", {{"rain_duration", "-60"}}, {}, {"rain_duration", "-60"}},
        // cfl 0 or less means no CFL reduction: allowed.
        RangeCase{"CflNegative", {{"cfl", "-1"}}, {}, {}},
        // Values the model does not use are not its business.
        RangeCase{"MuOfACoulombCase", {{"mu", "-1"}}, {}, {}},
        // The MCV constants of the file, with the solver's defaults where absent (Dmin 0.002).
        RangeCase{"McvD0EqualsDmin", {{"model", "mcv"}}, {{"D0", Value(0.002)}}, {"D0", "Dmin", "D0 ≠ Dmin"}},
        RangeCase{"McvNegativeSize", {{"model", "mcv"}}, {{"Dmin", Value(-0.001)}}, {"Dmin", "-0.001", "Dmin ≥ 0"}},
        RangeCase{"McvNegativeRate", {{"model", "mcv"}}, {{"frag_rate", Value(-1)}}, {"frag_rate", "frag_rate ≥ 0"}},
        RangeCase{
            "McvMuMinAboveMuMax", {{"model", "mcv"}}, {{"mu_min", Value(0.3)}}, {"mu_min", "0.3", "mu_max", "0.25"}},
        RangeCase{"McvDefaults", {{"model", "mcv"}}, {}, {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(Save, RainTakesTheButtonInteger) {
    // Typing 0 saves integer 0, and an unchanged loaded 2 stays 2 rather than being reduced to 0
    // or 1.
    EXPECT_EQ(save(texts({{"rain", "0"}})).params.at("rain"), Value(0));
    loaded.set("rain", Value(2));
    EXPECT_EQ(save(texts()).params.at("rain"), Value(2));
}

TEST_F(Save, InvalidModelIsRefusedAndNothingIsWritten) {
    // A model other than voellmy, coulomb or mcv is refused under its own title, and nothing is
    // written.
    const auto out = save(texts({{"model", "abc"}}));
    EXPECT_FALSE(out.saved);
    EXPECT_EQ(out.title, "model 无效");
    EXPECT_EQ(out.message, "model 必须是：voellmy / coulomb / mcv");
    EXPECT_EQ(read_text(path), earlier);
}

TEST_F(Save, OnlyTheFirstFailureIsReported) {
    // rho comes before dt in row order, so only rho is named; format errors are reported before
    // the model check.
    auto out = save(texts({{"rho", "x"}, {"dt", "y"}, {"model", "abc"}}));
    EXPECT_EQ(out.title, "参数格式错误");
    EXPECT_NE(out.message.find("rho"), std::string::npos);
    EXPECT_EQ(out.message.find("dt"), std::string::npos);
    // While a format error remains, the invalid model is not the one reported.
    out = save(texts({{"dt", "y"}, {"model", "abc"}}));
    EXPECT_EQ(out.title, "参数格式错误");
    EXPECT_EQ(read_text(path), earlier);
}

TEST_F(Save, WriteFailureIsReportedWithTheFile) {
    // With a path in a missing folder, the write failure comes back as an outcome with a title and
    // a message naming the file, not as an exception.
    path = (dir / "gone" / "parameters.txt").string();
    const auto out = save(texts());
    EXPECT_FALSE(out.saved);
    EXPECT_EQ(out.title, "保存失败");
    EXPECT_EQ(out.message.rfind("写入文件失败：\n", 0), 0u);
    EXPECT_NE(out.message.find(path), std::string::npos) << out.message;
}

TEST(WidgetPaths, ValueWidgetsSitInTheirGroupsInnerFrame) {
    // g0 and g4 are the first and fifth groups, and the widget's last name part is the key itself.
    EXPECT_EQ(ed::value_widget_path("model"), ".container.canvas.body.g0.inner.model");
    EXPECT_EQ(ed::value_widget_path("cfl"), ".container.canvas.body.g4.inner.cfl");
    // A key without a row has no widget path and is refused with InvalidValue.
    EXPECT_THROW(ed::value_widget_path("h_dry"), df::InvalidValue);
}

}  // namespace
