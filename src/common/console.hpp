// Console output. Everything the system prints goes through console(), so tests can capture it.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace df {

// The stream that console lines go to (std::cout unless redirected).
std::ostream& console();

// Writes one line and flushes it.
void print_line(const std::string& text);

// Redirects console() to a buffer for its lifetime (tests). Nests.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const { return buf_.str(); }
    void clear() { buf_.str(""); }

private:
    std::ostringstream buf_;
    std::ostream* previous_;
};

// Sends console() of the calling thread alone to a buffer for its lifetime: a job on a pool
// thread keeps its lines apart, and its caller prints them in order when the jobs are done.
// Nests; takes precedence over ConsoleCapture on that thread.
class ThreadConsoleBuffer {
public:
    ThreadConsoleBuffer();
    ~ThreadConsoleBuffer();
    ThreadConsoleBuffer(const ThreadConsoleBuffer&) = delete;
    ThreadConsoleBuffer& operator=(const ThreadConsoleBuffer&) = delete;

    std::string text() const { return buf_.str(); }

private:
    std::ostringstream buf_;
    std::ostream* previous_;
};

}  // namespace df
