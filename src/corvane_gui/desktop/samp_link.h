// The window's side of SAMP: one registration with the hub for the window's lifetime
// (unregistered when the window closes), the jobs that write a VOTable and hand it to the
// other clients, and the rows they highlight in a hits table we sent.
#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvane_core/record.h"
#include "corvane_gui/desktop/job_runner.h"

class QTemporaryDir;

namespace corvane {

namespace samp {
class Client;
}

class SampLink : public QObject {
    Q_OBJECT
public:
    explicit SampLink(QObject* parent = nullptr);
    ~SampLink() override;

    // Jobs that write the table (hits in the given order, or the whole cleaned catalogue)
    // into a private temporary file and send it; they answer with VotableDone.
    Job send_hits_job(const std::vector<const CatalogueRecord*>& hits, const std::string& term);
    Job send_catalogue_job();
    // The hits in the given order into a file the user chose.
    static Job save_hits_job(const std::vector<const CatalogueRecord*>& hits, const std::string& term,
                             const std::string& path);
    // The status text of a finished job, in the language.
    static std::string result_text(const VotableDone& done, const std::string& language);

Q_SIGNALS:
    // A client highlighted this hit (list page address and line) of the last hits table.
    void hit_highlighted(const std::string& url, long long line_no);

private:
    struct Relay;
    std::shared_ptr<Relay> relay_;
    std::shared_ptr<samp::Client> client_;
    std::unique_ptr<QTemporaryDir> dir_;
    int sent_ = 0;
};

}  // namespace corvane
