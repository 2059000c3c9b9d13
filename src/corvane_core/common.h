// Small types every module of the core shares.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "corvane_core/progress.h"

namespace corvane {

// Key (usually a page address) -> error text. Ordered, since reports list errors by address.
using ErrorMap = std::map<std::string, std::string>;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another refresh or database build of the same data directory holds its lock. A caller
// that offers "try again later" instead of failing catches this type.
struct AlreadyRunning : Error {
    std::string lock_file;  // the lock the other one holds
    AlreadyRunning(const std::string& text, std::string lock) : Error(text), lock_file(std::move(lock)) {}
};

}  // namespace corvane
