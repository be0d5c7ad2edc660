// The one Tcl/Tk layer of the system. Every window (the parameter editor, the case builder's
// map windows and feature picker, the live MCV chart) reaches Tk through it:
//   - `Interp` owns one Tcl interpreter with Tk and its main window;
//   - `call` runs one command given word by word, each word an object of its own, so a text
//     from a file, a user or a path is never read as Tcl;
//   - `command` binds a C++ function as a Tcl command, with one error policy: an exception
//     becomes TCL_ERROR with its message as the result, and is logged once on the console
//     ("❌ " and the message), however many commands it passes through on its way out;
//   - `put_photo` copies an RGBA picture into a photo image.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/errors.hpp"

struct Tcl_Interp;
struct Tcl_Obj;

namespace df::tk {

// One word of a Tcl command: a text, a whole number, a real number or a list. Keeps a
// reference to its Tcl object while it lives.
class Word {
public:
    Word(const std::string& text);
    Word(const char* text);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Word(T value)
        : Word(wide(static_cast<long long>(value))) {}
    Word(double value);
    Word(const std::vector<std::string>& items);  // a list, one element per text
    Word(const Word& other);
    Word& operator=(const Word& other);
    ~Word();

    Tcl_Obj* obj() const { return obj_; }
    std::string text() const;

    // A list whose elements are the given words.
    static Word list(std::initializer_list<Word> items);

private:
    struct Adopt {};
    Word(Adopt, Tcl_Obj* obj);
    static Word wide(long long value);
    Tcl_Obj* obj_;
};

inline Word list(std::initializer_list<Word> items) { return Word::list(items); }

// A Tcl command that failed. what() is "Tk 错误：" and Tcl's message; message() is Tcl's
// message alone. logged(): the failure came out of a bound command that has logged it already.
class TclError : public Failure {
public:
    TclError(const std::string& message, bool logged)
        : Failure("Tk 错误：" + message), message_(message), logged_(logged) {}
    const std::string& message() const { return message_; }
    bool logged() const { return logged_; }

private:
    std::string message_;
    bool logged_;
};

// Runs one command made of `words` at global level and returns its result; a failure is thrown
// as TclError.
std::string call(Tcl_Interp* interp, std::initializer_list<Word> words);
std::string call(Tcl_Interp* interp, const std::vector<Word>& words);
// Same for a command whose failure changes nothing the caller needs (a window-manager nicety):
// the result, or nothing when it failed.
std::optional<std::string> try_call(Tcl_Interp* interp, std::initializer_list<Word> words) noexcept;
// Same as call, the result read as a list.
std::vector<std::string> call_list(Tcl_Interp* interp, std::initializer_list<Word> words);

// The arguments after the command's name, as texts.
using Args = std::vector<std::string>;
using Command = std::function<void(const Args& args)>;

// Binds `name` to `fn` (replacing a command of that name). The function lives as long as the
// command: until the command is deleted or replaced, or the interpreter goes. A call returns an
// empty result; an exception from `fn` follows the error policy above.
void command(Tcl_Interp* interp, const std::string& name, Command fn);

// Writes the global variable `name` (or the element `key` of the global array `name`).
void set_var(Tcl_Interp* interp, const std::string& name, const Word& value);
void set_var(Tcl_Interp* interp, const std::string& name, const std::string& key, const Word& value);
// Reads it; absent when it does not exist.
std::optional<std::string> get_var(Tcl_Interp* interp, const std::string& name);
std::optional<std::string> get_var(Tcl_Interp* interp, const std::string& name, const std::string& key);

// Gives the photo image `image` the picture's size and copies the picture into it: `width` x
// `height` pixels of four bytes (red, green, blue, alpha), row after row from the top.
void put_photo(Tcl_Interp* interp, const std::string& image, int width, int height,
               const std::vector<std::uint8_t>& rgba);

// Whether the interpreter's main window "." still exists.
bool has_main_window(Tcl_Interp* interp);

// Logs a failure the way a bound command does (for callbacks that are no Tcl command).
void log_failure(const std::string& message);

// One Tcl interpreter with Tk and its main window ".". Deleting it destroys every window of it.
class Interp {
public:
    // Throws Failure when Tcl or Tk cannot start (for instance without a display).
    Interp();
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* get() const { return interp_; }

    std::string call(std::initializer_list<Word> words) { return tk::call(interp_, words); }
    std::string call(const std::vector<Word>& words) { return tk::call(interp_, words); }
    std::optional<std::string> try_call(std::initializer_list<Word> words) noexcept {
        return tk::try_call(interp_, words);
    }
    std::vector<std::string> call_list(std::initializer_list<Word> words) { return tk::call_list(interp_, words); }
    void command(const std::string& name, Command fn) { tk::command(interp_, name, std::move(fn)); }
    void set_var(const std::string& name, const Word& value) { tk::set_var(interp_, name, value); }
    std::optional<std::string> get_var(const std::string& name) const { return tk::get_var(interp_, name); }
    void put_photo(const std::string& image, int width, int height, const std::vector<std::uint8_t>& rgba) {
        tk::put_photo(interp_, image, width, height, rgba);
    }

    bool open() const;  // the main window still exists
    void run();         // handles events until the main window is destroyed
    void update();      // handles the pending events without waiting for more
    void close();       // destroys the main window (nothing when it is gone already)

private:
    Tcl_Interp* interp_ = nullptr;
};

// Whether a Tk main window can be made at all (an X display is there).
bool display_available();

}  // namespace df::tk
