/*
 * Wraps Tcl and Tk's C API for the rest of the program. A Word holds one reference to a Tcl
 * object. call, try_call and call_list pass arrays of those objects to Tcl_EvalObjv at global
 * level, and call and call_list turn a failure into TclError. command stores a heap-allocated
 * std::function as the client data of an object command, whose trampoline turns every exception
 * into TCL_ERROR tagged with the error code DF_TK LOGGED. run reads that tag back from the return
 * options, so a failure is printed only once. Interp initialises Tcl and then Tk, installs the
 * ::bgerror handler, and on destruction destroys "." before deleting the interpreter.
 */
#include "tk/tk.hpp"

#include <tcl.h>
#include <tk.h>

#include <exception>

#include "common/console.hpp"

namespace df::tk {

namespace {

// The error code a bound command leaves on its failure: the failure has been logged.
constexpr const char* kLoggedCode = "DF_TK";
// Second element of that code; is_logged_code needs both, in this order, as the first two list
// elements.
constexpr const char* kLoggedDetail = "LOGGED";

// Tcl's library is set up once per process, before its first object is made.
void start_tcl() {
    // Putting the call in a function-local static's initialiser makes C++ run it on the first call
    // only, thread-safely; the comma expression yields the bool, which nothing reads.
    static const bool started = (Tcl_FindExecutable(nullptr), true);
    (void)started;
}

// Passes the byte length, so the text need not end in NUL and embedded NUL bytes are kept.
Tcl_Obj* text_obj(const std::string& s) { return Tcl_NewStringObj(s.data(), static_cast<int>(s.size())); }

// Copies the result, since the interpreter's result is replaced by the next command or reset.
std::string result_text(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

// True only for a list whose first two elements are DF_TK and LOGGED. A null code, a value that
// does not parse as a list, or a shorter list gives false; further elements are ignored.
bool is_logged_code(Tcl_Interp* interp, Tcl_Obj* code) {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (code == nullptr || Tcl_ListObjGetElements(interp, code, &n, &items) != TCL_OK || n < 2) return false;
    return std::string(Tcl_GetString(items[0])) == kLoggedCode && std::string(Tcl_GetString(items[1])) == kLoggedDetail;
}

// Whether the error just returned came out of a bound command that logged it.
bool error_was_logged(Tcl_Interp* interp, int rc) {
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, rc);
    // The options dictionary comes back with no reference held; taking one here and dropping it at
    // the end frees it.
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = text_obj("-errorcode");
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    bool logged = false;
    // When the dictionary has no -errorcode entry, code stays null and the error counts as not
    // logged.
    if (Tcl_DictObjGet(interp, options, key, &code) == TCL_OK) logged = is_logged_code(interp, code);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return logged;
}

std::string run(Tcl_Interp* interp, const Word* first, std::size_t count) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(count);
    for (std::size_t i = 0; i < count; ++i) objs.push_back(first[i].obj());
    // The words hold their objects; the command may keep or drop them as it likes.
    const int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    // The message and the return options are read before Tcl_ResetResult discards the result, and
    // the reset keeps the failed command's result from lingering in the interpreter.
    if (rc != TCL_OK) {
        const std::string message = result_text(interp);
        const bool logged = error_was_logged(interp, rc);
        Tcl_ResetResult(interp);
        throw TclError(message, logged);
    }
    return result_text(interp);
}

// Reports one failure of a bound command to Tcl. Example: bound command A calls call() on bound
// command B, which throws. B's fail logs the message and tags the error. run in A sees the tag and
// throws TclError with logged true. A's fail then skips the log but tags again, so the message is
// printed once however deep the nesting.
int fail(Tcl_Interp* interp, const std::string& message, bool logged) {
    if (!logged) log_failure(message);
    Tcl_SetObjResult(interp, text_obj(message));
    Tcl_SetErrorCode(interp, kLoggedCode, kLoggedDetail, nullptr);
    return TCL_ERROR;
}

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // data is the Command that command() allocated; it stays alive until delete_command frees it.
    const auto& fn = *static_cast<Command*>(data);
    Args args;
    args.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
    // objv[0] is the command name, so the arguments start at 1; the reserve guard gives 0 when
    // objc is 0 or 1.
    for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
    try {
        fn(args);
    } catch (const TclError& e) {
        // message() is passed instead of what(), so the prefix TclError adds is not stacked once
        // per nesting level.
        return fail(interp, e.message(), e.logged());
    } catch (const std::exception& e) {
        return fail(interp, e.what(), false);
    } catch (...) {
        // Nothing may unwind through Tcl's C frames.
        return fail(interp, "未知错误", false);
    }
    // A successful call always returns an empty result, whatever nested calls left in the
    // interpreter.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl calls this when the command is deleted or replaced, or the interpreter is deleted, which
// frees the Command.
void delete_command(ClientData data) { delete static_cast<Command*>(data); }

// Tk's own handler of errors in event bindings and button commands shows a modal dialog; this
// one logs the error on the console instead, once: a failure of a bound command was logged
// where it happened.
int background_error(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // ::errorCode holds the code of the failure being reported; a failure tagged by fail has been
    // printed already.
    Tcl_Obj* code = Tcl_GetVar2Ex(interp, "::errorCode", nullptr, TCL_GLOBAL_ONLY);
    // objv[1] is the error message; without it an empty message is logged.
    if (!is_logged_code(interp, code)) log_failure("Tk 错误：" + std::string(objc > 1 ? Tcl_GetString(objv[1]) : ""));
    // Returning TCL_OK tells Tk the error has been handled.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

// ---------------------------------------------------------------- words

Word::Word(Adopt, Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
// The comma expression runs start_tcl before the object is made, inside the delegated
// constructor's argument.
Word::Word(const std::string& text) : Word(Adopt{}, (start_tcl(), text_obj(text))) {}
Word::Word(const char* text) : Word(Adopt{}, (start_tcl(), Tcl_NewStringObj(text, -1))) {}
Word::Word(double value) : Word(Adopt{}, (start_tcl(), Tcl_NewDoubleObj(value))) {}
Word::Word(const std::vector<std::string>& items) : Word(Adopt{}, (start_tcl(), Tcl_NewListObj(0, nullptr))) {
    // Appending in place is allowed because the fresh list is held only by this Word; with no
    // interpreter passed, errors leave no message anywhere.
    for (const auto& s : items) Tcl_ListObjAppendElement(nullptr, obj_, text_obj(s));
}
Word::Word(const Word& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Word& Word::operator=(const Word& other) {
    // Incrementing before decrementing keeps self-assignment from freeing the shared object.
    Tcl_IncrRefCount(other.obj_);
    Tcl_DecrRefCount(obj_);
    obj_ = other.obj_;
    return *this;
}
Word::~Word() { Tcl_DecrRefCount(obj_); }

// Reached from the integer constructor template: every integral type except bool and char goes
// through long long into a wide integer object.
Word Word::wide(long long value) {
    start_tcl();
    return Word(Adopt{}, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
}

// Tcl_GetString builds the text form on demand, so a number or list word yields Tcl's spelling of
// it.
std::string Word::text() const { return Tcl_GetString(obj_); }

Word Word::list(std::initializer_list<Word> items) {
    start_tcl();
    Word out(Adopt{}, Tcl_NewListObj(0, nullptr));
    // Each element is the word's own object, shared by reference, not copied.
    for (const auto& w : items) Tcl_ListObjAppendElement(nullptr, out.obj_, w.obj_);
    return out;
}

// ---------------------------------------------------------------- commands

std::string call(Tcl_Interp* interp, std::initializer_list<Word> words) {
    return run(interp, words.begin(), words.size());
}

std::string call(Tcl_Interp* interp, const std::vector<Word>& words) { return run(interp, words.data(), words.size()); }

// Unlike call, a failure is simply dropped: the result is reset and nothing is thrown or logged
// here. A bound command that failed inside has still logged through fail.
std::optional<std::string> try_call(Tcl_Interp* interp, std::initializer_list<Word> words) noexcept {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const Word& w : words) objs.push_back(w.obj());
    if (Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_ResetResult(interp);
        return std::nullopt;
    }
    return result_text(interp);
}

std::vector<std::string> call_list(Tcl_Interp* interp, std::initializer_list<Word> words) {
    run(interp, words.begin(), words.size());
    // run leaves a successful result in the interpreter, so it is parsed here as a list before
    // anything else runs.
    Tcl_Obj* res = Tcl_GetObjResult(interp);
    int n = 0;
    Tcl_Obj** items = nullptr;
    // A result that is not a valid list is thrown as a TclError marked not logged.
    if (Tcl_ListObjGetElements(interp, res, &n, &items) != TCL_OK) throw TclError(result_text(interp), false);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
    return out;
}

void command(Tcl_Interp* interp, const std::string& name, Command fn) {
    // Ownership of the Command passes to Tcl, which frees it through delete_command; binding an
    // existing name deletes the old command and its function.
    auto* data = new Command(std::move(fn));
    Tcl_CreateObjCommand(interp, name.c_str(), run_command, data, delete_command);
}

void set_var(Tcl_Interp* interp, const std::string& name, const Word& value) {
    // TCL_LEAVE_ERR_MSG puts the reason for a failed write into the result, which becomes the
    // TclError's message.
    if (Tcl_SetVar2Ex(interp, name.c_str(), nullptr, value.obj(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr)
        throw TclError(result_text(interp), false);
}

void set_var(Tcl_Interp* interp, const std::string& name, const std::string& key, const Word& value) {
    if (Tcl_SetVar2Ex(interp, name.c_str(), key.c_str(), value.obj(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr)
        throw TclError(result_text(interp), false);
}

std::optional<std::string> get_var(Tcl_Interp* interp, const std::string& name) {
    // Without TCL_LEAVE_ERR_MSG a missing variable leaves the interpreter's result untouched.
    const char* v = Tcl_GetVar2(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> get_var(Tcl_Interp* interp, const std::string& name, const std::string& key) {
    const char* v = Tcl_GetVar2(interp, name.c_str(), key.c_str(), TCL_GLOBAL_ONLY);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void put_photo(Tcl_Interp* interp, const std::string& image, int width, int height,
               const std::vector<std::uint8_t>& rgba) {
    // The sizes are multiplied in size_t, and bytes beyond width x height x 4 are ignored.
    // Example: 3 x 2 pixels need at least 24 bytes.
    if (width < 0 || height < 0 || rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw InvalidValue("图像数据与尺寸不符：" + image);
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, image.c_str());
    if (photo == nullptr) throw Failure("Tk 图像不存在：" + image);
    Tk_PhotoImageBlock block;
    // Tk's block type has a non-const pixel pointer, hence the cast.
    block.pixelPtr = const_cast<unsigned char*>(rgba.data());
    block.width = width;
    block.height = height;
    // Rows are packed with no padding, each starting width x 4 bytes after the previous one; the
    // four offsets take red, green, blue and alpha from bytes 0 to 3 of each pixel.
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // The image is resized to the picture first. TK_PHOTO_COMPOSITE_SET then replaces the pixels
    // rather than blending over what was there.
    if (Tk_PhotoSetSize(interp, photo, width, height) != TCL_OK ||
        Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        throw TclError("无法显示图像：" + result_text(interp), false);
}

// A null interpreter counts as having no main window.
bool has_main_window(Tcl_Interp* interp) { return interp != nullptr && Tk_MainWindow(interp) != nullptr; }

void log_failure(const std::string& message) { print_line("❌ " + message); }

// ---------------------------------------------------------------- interpreter

Interp::Interp() {
    // Tcl must be set up before the first interpreter is created.
    start_tcl();
    interp_ = Tcl_CreateInterp();
    const char* what = nullptr;
    // Tk is initialised only when Tcl's init succeeded; the message is built from the result
    // before the interpreter is deleted.
    if (Tcl_Init(interp_) != TCL_OK)
        what = "无法初始化 Tcl：";
    else if (Tk_Init(interp_) != TCL_OK)
        what = "无法启动 Tk 窗口：";
    if (what != nullptr) {
        const std::string message = what + result_text(interp_);
        // A throwing constructor never runs the destructor, so the interpreter is deleted here.
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw Failure(message);
    }
    // Replaces ::bgerror with background_error, with no client data or delete callback.
    Tcl_CreateObjCommand(interp_, "::bgerror", background_error, nullptr, nullptr);
}

Interp::~Interp() {
    if (interp_ == nullptr) return;
    // The main window is destroyed first, while the interpreter still exists to run destroy.
    close();
    Tcl_DeleteInterp(interp_);
}

bool Interp::open() const { return has_main_window(interp_); }

// Tcl_DoOneEvent waits for the next event; the loop ends once "." is destroyed, by close or by Tk.
void Interp::run() {
    while (open()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void Interp::update() {
    // TCL_DONT_WAIT makes Tcl_DoOneEvent return 0 once no event is pending, which ends the loop.
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
    }
}

void Interp::close() {
    if (!open()) return;
    // Destroying "." cannot fail in a way the caller could mend: its result is not looked at.
    Tcl_Obj* words[] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
    for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
    Tcl_ResetResult(interp_);
}

// Builds and deletes a whole interpreter with Tk. Only a Failure from the constructor counts as no
// display; other exceptions propagate.
bool display_available() {
    try {
        Interp probe;
        return true;
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace df::tk
