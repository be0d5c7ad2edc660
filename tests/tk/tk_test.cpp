/*
 * Tests the Tk wrapper against a live interpreter: words pass to Tcl unevaluated, failures surface
 * as TclError with Tcl's message, exceptions from bound commands and background events are logged
 * on the console once, photo images take RGBA data, and the main window is destroyed only once.
 * Each test gets a fresh Interp and is skipped without an X display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.hpp"
#include "tk/tk.hpp"

namespace df::tk {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Restarting at at + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class TkLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so tk stays null and the test body does not run.
        if (!display_available()) GTEST_SKIP() << "no X display";
        tk = std::make_unique<Interp>();
    }
    std::unique_ptr<Interp> tk;
};

TEST_F(TkLayer, WordsReachTclAsTheyAre) {
    // Brackets, $ and an unclosed brace would be substituted or break parsing if the words were
    // spliced into a script; ::pwned must stay unset.
    const std::string odd = "[set ::pwned 1] $env(HOME) {\\";
    EXPECT_EQ(tk->call({"set", "::x", odd}), odd);
    EXPECT_EQ(tk->get_var("::x"), odd);
    EXPECT_EQ(tk->call({"info", "exists", "::pwned"}), "0");
    // The nested vector becomes a single list element, so the list has four.
    EXPECT_EQ(tk->call({"llength", list({odd, 3, 2.5, std::vector<std::string>{"a b", "c"}})}), "4");
    EXPECT_EQ(tk->call({"lindex", list({odd, 3}), 0}), odd);
    EXPECT_EQ(tk->call_list({"list", "a b", std::size_t{7}}), (std::vector<std::string>{"a b", "7"}));
    EXPECT_FALSE(tk->get_var("::no_such").has_value());
}

TEST_F(TkLayer, ATriedCallGivesNothingOnFailure) {
    // A successful try_call holds the result, here the empty text wm title returns when setting,
    // so it is "" rather than no value.
    EXPECT_EQ(tk->try_call({"wm", "title", ".", "标题 [x]"}), "");
    EXPECT_EQ(tk->call({"wm", "title", "."}), "标题 [x]");
    EXPECT_FALSE(tk->try_call({"wm", "title", ".no_such_window", "x"}).has_value());
}

TEST_F(TkLayer, AFailedCallThrowsTclsMessage) {
    try {
        tk->call({"no_such_command", "x"});
        FAIL() << "no error";
    } catch (const TclError& e) {
        EXPECT_EQ(e.message(), "invalid command name \"no_such_command\"");
        EXPECT_EQ(std::string(e.what()), "Tk 错误：" + e.message());
        // Raised by Tcl itself, not by a bound command, the error has not been logged yet.
        EXPECT_FALSE(e.logged());
    }
}

// An exception leaves a bound command as TCL_ERROR with its message; it is logged where it
// happened and not again by the commands it passes through.
TEST_F(TkLayer, ACommandsFailureIsAnErrorLoggedOnce) {
    std::vector<Args> seen;
    tk->command("inner", [&](const Args& a) {
        seen.push_back(a);
        throw InvalidValue("坏值 [x]");
    });
    // inner's failure passes through outer as the same logged TclError, without a second console
    // line.
    tk->command("outer", [&](const Args&) { tk->call({"inner", "a b", "$c"}); });
    ConsoleCapture cap;
    try {
        tk->call({"outer"});
        FAIL() << "no error";
    } catch (const TclError& e) {
        EXPECT_EQ(e.message(), "坏值 [x]");
        EXPECT_TRUE(e.logged());
    }
    EXPECT_EQ(cap.text(), "❌ 坏值 [x]\n");
    ASSERT_EQ(seen.size(), 1u);
    // The callback gets the words as given, with no substitution of $c.
    EXPECT_EQ(seen[0], (Args{"a b", "$c"}));
    // Caught inside Tcl, the error is the command's message.
    EXPECT_EQ(tk->call({"catch", "outer", "::msg"}), "1");
    EXPECT_EQ(tk->get_var("::msg"), "坏值 [x]");
    tk->command("fine", [](const Args&) {});
    EXPECT_EQ(tk->call({"fine"}), "");
}

// Errors of event bindings and timers show no dialog: they are logged once on the console.
TEST_F(TkLayer, BackgroundErrorsAreLoggedOnceWithoutADialog) {
    tk->command("boom", [](const Args&) { throw Failure("炸了"); });
    ConsoleCapture cap;
    tk->call({"after", 0, "boom"});
    // One timer throws from C++ and the other raises a plain Tcl error; only the Tcl one carries
    // the Tk prefix.
    tk->call({"after", 0, list({"error", "plain"})});
    tk->call({"update"});
    EXPECT_EQ(count_of(cap.text(), "❌ 炸了\n"), 1u) << cap.text();
    EXPECT_EQ(count_of(cap.text(), "❌ Tk 错误：plain\n"), 1u) << cap.text();
    // No children of "." means no error dialog window was created.
    EXPECT_EQ(tk->call({"winfo", "children", "."}), "");
}

TEST_F(TkLayer, PutPhotoCopiesThePicture) {
    tk->call({"image", "create", "photo", "pic"});
    // Four pixels row by row: (0,0) red, (1,0) 0 128 255, (0,1) 1 2 3, and (1,1) with alpha 0,
    // which reads back as transparent.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 128, 255, 255, 1, 2, 3, 255, 9, 8, 7, 0};
    tk->put_photo("pic", 2, 2, rgba);
    EXPECT_EQ(tk->call({"image", "width", "pic"}), "2");
    EXPECT_EQ(tk->call({"image", "height", "pic"}), "2");
    EXPECT_EQ(tk->call({"pic", "get", 1, 0}), "0 128 255");
    EXPECT_EQ(tk->call({"pic", "get", 0, 1}), "1 2 3");
    EXPECT_EQ(tk->call({"pic", "transparency", "get", 1, 1}), "1");
    // A 3 x 2 picture needs 24 bytes but only 16 are given.
    EXPECT_THROW(tk->put_photo("pic", 3, 2, rgba), InvalidValue);
    EXPECT_THROW(tk->put_photo("no_such_image", 2, 2, rgba), Failure);
}

TEST_F(TkLayer, ClosingDestroysTheMainWindowOnce) {
    EXPECT_TRUE(tk->open());
    tk->call({"after", 0, list({"destroy", "."})});
    tk->run();  // returns once the window is gone
    EXPECT_FALSE(tk->open());
    tk->close();  // nothing left to close
    EXPECT_FALSE(tk->open());
}

}  // namespace
}  // namespace df::tk
