// The error kinds the system raises. Messages carry the user-facing (Chinese) text.
#pragma once

#include <stdexcept>
#include <string>

namespace df {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad input: a value, a shape or a file content that cannot be used.
class InvalidValue : public Error {
public:
    using Error::Error;
};

// A file, folder or raster that should be there and is not.
class NotFound : public Error {
public:
    using Error::Error;
};

// An operation that could not be carried out (a folder that cannot be deleted, a library that
// cannot be loaded, a write that failed).
class Failure : public Error {
public:
    using Error::Error;
};

// A required key absent from a header or a mapping. what() is the key itself.
class MissingKey : public Error {
public:
    explicit MissingKey(const std::string& key) : Error(key), key_(key) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// An operating-system level input/output error (open, read, write, rename).
class IoError : public Error {
public:
    using Error::Error;
};

}  // namespace df
