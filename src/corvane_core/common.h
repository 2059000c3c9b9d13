// Small types every module of the core shares.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace corvane {

// (stage, done, total, message); called from the thread doing the work.
using ProgressCallback =
    std::function<void(const std::string& stage, long long done, long long total, const std::string& message)>;

inline void report(const ProgressCallback& cb, const std::string& stage, long long done, long long total,
                   const std::string& message) {
    if (cb) cb(stage, done, total, message);
}

// Key (usually a page address) -> error text. Ordered, since reports list errors by address.
using ErrorMap = std::map<std::string, std::string>;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another refresh or database build of the same data directory holds its lock. A caller
// that offers "try again later" instead of failing catches this type.
struct AlreadyRunning : Error {
    using Error::Error;
};

}  // namespace corvane
