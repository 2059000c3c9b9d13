// Work on the override store off the window thread: the curation windows hand it here.
// Each piece runs as a job of the window (a write is refused, with a status text, while
// another write runs); its result, or its failure, then reaches `done` or `failed` on the
// window thread. The store's own lock (which another program may hold) is only ever
// waited for on the job's thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "corvane_core/executor.h"
#include "corvane_gui/desktop/failure_words.h"

namespace corvane {

class StoreJobs {
public:
    // The window-thread step a job's work ends with.
    using Step = std::function<void()>;
    // write: a change of the store (else a read); false when refused.
    using Submit = std::function<bool(bool write, std::function<Step()> work)>;

    StoreJobs() = default;
    explicit StoreJobs(Submit submit) : submit_(std::move(submit)) {}

    // work() -> R on the job's thread; done(R&) or failed(std::exception_ptr) after it.
    template <typename Work, typename Done, typename Failed>
    bool read(Work work, Done done, Failed failed) const {
        return run(false, std::move(work), std::move(done), std::move(failed));
    }
    template <typename Work, typename Done, typename Failed>
    bool write(Work work, Done done, Failed failed) const {
        return run(true, std::move(work), std::move(done), std::move(failed));
    }

    // The text of a failure, in the window's language.
    static std::string what(std::string_view language, const std::exception_ptr& error) {
        return error_words(language, error);
    }

private:
    template <typename Work, typename Done, typename Failed>
    bool run(bool write, Work work, Done done, Failed failed) const {
        if (!submit_) return false;
        return submit_(write, [work = std::move(work), done = std::move(done), failed = std::move(failed)]() -> Step {
            try {
                auto result = std::make_shared<decltype(work())>(work());
                return [result, done] { done(*result); };
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                return [error = std::current_exception(), failed] { failed(error); };
            }
        });
    }

    Submit submit_;
};

}  // namespace corvane
