// A Tk application of its own (interpreter, main window, event loop) for the case builder's
// windows. Scripts evaluated here are fixed texts; every outside text reaches Tcl as a variable
// or a list object. A C++ callback bound as a Tcl command never lets an exception through: it
// prints "❌ " and the error's text, and the window stays as it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace df::builder {

class TkApp {
public:
    // Throws df::Failure when Tk cannot start (no display).
    TkApp();
    ~TkApp();  // destroys the main window when it is still there
    TkApp(const TkApp&) = delete;
    TkApp& operator=(const TkApp&) = delete;

    Tcl_Interp* interp() const { return interp_; }

    // Evaluates a fixed script at global level; throws df::Failure with Tcl's message.
    void eval(const std::string& script);
    // Same, but a failure is ignored (window-manager niceties).
    bool try_eval(const std::string& script) noexcept;
    std::string result() const;
    std::vector<std::string> result_list() const;  // the result read as a Tcl list

    void set_var(const std::string& name, const std::string& value);
    void set_list_var(const std::string& name, const std::vector<std::string>& items);

    // Binds `name` to `fn`, which gets the command's arguments after the name.
    using Command = std::function<void(const std::vector<std::string>& args)>;
    void command(const std::string& name, Command fn);

    bool open() const;          // the main window still exists
    void run();                 // processes events until the main window is destroyed
    void close();               // destroys the main window

private:
    Tcl_Interp* interp_ = nullptr;
    std::vector<std::unique_ptr<Command>> commands_;
};

// Whether a Tk main window can be made at all (an X display is there).
bool display_available();

}  // namespace df::builder
