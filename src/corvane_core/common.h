// Small types every module of the core shares.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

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

// A file or folder that could not be made, written, locked or put in place: the kind, the
// path and the system's reason ("" when it gave none).
struct FileFailure {
    enum class Kind {
        create_folder,
        create_lock,
        lock_file,
        write_file,
        replace_file,
        create_backup_folder,
        create_search_lock,
        lock_search,
        override_lock,
    };
    Kind kind = Kind::write_file;
    std::string path;
    std::string reason;
};

// The German text of a file failure (what the command line prints).
inline std::string file_failure_text(const FileFailure& f) {
    const char* head = "Datei kann nicht geschrieben werden: ";
    switch (f.kind) {
        case FileFailure::Kind::create_folder: head = "Ordner kann nicht angelegt werden: "; break;
        case FileFailure::Kind::create_lock: head = "Sperrdatei kann nicht angelegt werden: "; break;
        case FileFailure::Kind::lock_file: head = "Sperrdatei kann nicht gesperrt werden: "; break;
        case FileFailure::Kind::write_file: break;
        case FileFailure::Kind::replace_file: head = "Datei kann nicht ersetzt werden: "; break;
        case FileFailure::Kind::create_backup_folder: head = "Sicherungsordner kann nicht angelegt werden: "; break;
        case FileFailure::Kind::create_search_lock: head = "Sperrdatei der Suchdatenbank kann nicht angelegt werden: "; break;
        case FileFailure::Kind::lock_search: head = "Suchdatenbank kann nicht gesperrt werden: "; break;
        case FileFailure::Kind::override_lock: head = "Sperrdatei der Overrides nicht nutzbar: "; break;
    }
    return head + f.path + (f.reason.empty() ? "" : ": " + f.reason);
}

struct FileError : Error {
    FileFailure failure;
    explicit FileError(FileFailure f) : Error(file_failure_text(f)), failure(std::move(f)) {}
};

}  // namespace corvane
