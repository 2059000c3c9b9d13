/*
 * Writes hits or the whole catalogue to VOTable files inside jobs, hands them to other SAMP
 * clients, and turns a row highlighted in one of those clients back into a hit of the window. A
 * send job is built with its own copy of the data, a table id and a file path; when it runs, it
 * writes the file first and sends it second, and result_text words the VotableDone it answers
 * with. Highlights travel the other way: client callback, Relay::highlight, then a queued
 * hit_highlighted signal.
 */
#include "corvane_gui/desktop/samp_link.h"

#include <QMetaObject>
#include <QTemporaryDir>

#include <map>

#include "corvane_core/app_info.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/votable.h"
#include "corvane_gui/curation/quality.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/samp/samp_client.h"

namespace corvane {

// What the callback server's thread needs: the window's object while it lives, and
// which hit each row of each hits table is.
struct SampLink::Relay {
    // Guards the two fields below: the destructor and send_hits_job change them while the callback
    // thread may be in highlight.
    std::mutex mutex;
    SampLink* owner = nullptr;
    // Position i of a vector is row i of the table sent under that id. Entries of earlier tables
    // stay, so a highlight in an older one still finds its hit.
    std::map<std::string, std::vector<std::pair<std::string, long long>>> rows;  // table id -> hits

    // Drops the highlight when the link is gone, the id is not that of a hits table (catalogue
    // tables are not entered in rows) or the row lies past the end: with 3 hits, row 2 is the last
    // one and row 3 is dropped.
    void highlight(const samp::Highlight& h) {
        std::lock_guard lock(mutex);
        auto table = rows.find(h.table_id);
        if (!owner || table == rows.end() || h.row >= static_cast<long long>(table->second.size())) return;
        auto [url, line_no] = table->second[static_cast<size_t>(h.row)];
        SampLink* to = owner;
        // Posted while the mutex is held, which keeps the owner from being destroyed meanwhile;
        // the signal is emitted later, in the owner's thread.
        QMetaObject::invokeMethod(
            to, [to, url, line_no] { Q_EMIT to->hit_highlighted(url, line_no); }, Qt::QueuedConnection);
    }
};

namespace {

// The records as the table needs them, without their context lines.
std::vector<CatalogueRecord> table_copy(const std::vector<const CatalogueRecord*>& hits) {
    // The job runs after the call that built it has returned, so it cannot rely on the caller's
    // pointers. The order is kept, because the Relay finds hits by row number.
    std::vector<CatalogueRecord> out;
    out.reserve(hits.size());
    for (const CatalogueRecord* h : hits) {
        CatalogueRecord& r = out.emplace_back();
        r.url = h->url;
        r.page = h->page;
        r.mpc_file = h->mpc_file;
        r.line_no = h->line_no;
        r.line = h->line;
        r.minor_planet_number = h->minor_planet_number;
        r.minor_planet_name = h->minor_planet_name;
        r.prov_designation = h->prov_designation;
        r.discovery_date = h->discovery_date;
        r.discovery_year = h->discovery_year;
        r.station_name = h->station_name;
        r.discoverer = h->discoverer;
        r.discovery_reference = h->discovery_reference;
        r.station_code = h->station_code;
        r.station_code_url = h->station_code_url;
        r.station_url = h->station_url;
        r.hit_type = h->hit_type;
    }
    return out;
}

void write_hits(const std::vector<CatalogueRecord>& hits, const std::string& term, const std::string& path) {
    // Only the term is filled in; the hits are passed separately, as pointers that hold just for
    // this call.
    SearchResult meta;
    meta.term = term;
    std::vector<const CatalogueRecord*> order;
    order.reserve(hits.size());
    for (const CatalogueRecord& h : hits) order.push_back(&h);
    write_hits_votable(meta, order, path);
}

WorkerPayload send(const std::shared_ptr<samp::Client>& client, VotableDone done, const std::string& table_id) {
    // Set before the attempt, so that result_text reports a failed send as a SAMP problem and not
    // as a saved file.
    done.sent = true;
    try {
        done.recipients = client->send_table(done.path, table_id, done.name).size();
    } catch (const samp::Problem& p) {
        done.problem = p.kind;
        done.detail = p.detail;
    }
    return done;
}

}  // namespace

SampLink::SampLink(QObject* parent) : QObject(parent), relay_(std::make_shared<Relay>()) {
    relay_->owner = this;
    samp::Metadata meta;
    meta.name = APP_NAME_EN;
    meta.description = "Discovery circumstances of the numbered minor planets";
    meta.icon_url = samp::file_url(paths().base_dir / "assets" / "corvane_icon_64.png");
    meta.version = APP_VERSION;
    // Weak, so that the callback stored in the client does not keep the Relay alive.
    std::weak_ptr<Relay> relay = relay_;
    client_ = std::make_shared<samp::Client>(meta, [relay](const samp::Highlight& h) {
        if (auto r = relay.lock()) r->highlight(h);
    });
}

SampLink::~SampLink() {
    {
        // Waits for a highlight in progress and stops later ones from posting to this object.
        // Comes before the client is let go, since a job still sending can keep the client, and
        // with it the callback, alive.
        std::lock_guard lock(relay_->mutex);
        relay_->owner = nullptr;
    }
    // The last holder unregisters: here, or a job still sending.
    client_.reset();
}

Job SampLink::send_hits_job(const std::vector<const CatalogueRecord*>& hits, const std::string& term) {
    if (!dir_) dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/corvane-samp-XXXXXX");
    // The counter is shared with the catalogue jobs: a hits table and then the catalogue become
    // corvane-hits-1 and corvane-catalogue-2.
    const std::string table_id = "corvane-hits-" + std::to_string(++sent_);
    {
        // Entered before the job can run, so a highlight right after the send already finds its
        // rows.
        std::lock_guard lock(relay_->mutex);
        auto& rows = relay_->rows[table_id];
        rows.reserve(hits.size());
        for (const CatalogueRecord* h : hits) rows.emplace_back(h->url, h->line_no);
    }
    VotableDone done;
    done.path = dir_->filePath(QString::fromStdString(table_id + ".vot")).toStdString();
    done.name = std::string(APP_NAME_EN) + ": " + term;
    Job job;
    job.failure_key = "votable_failed";
    // table_copy runs now, while the job is built; the lambda then owns the copy and a share of
    // the client.
    job.work = [client = client_, copy = table_copy(hits), term, done, table_id](JobContext&) {
        write_hits(copy, term, done.path);
        return send(client, done, table_id);
    };
    return job;
}

Job SampLink::send_catalogue_job() {
    if (!dir_) dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/corvane-samp-XXXXXX");
    const std::string table_id = "corvane-catalogue-" + std::to_string(++sent_);
    VotableDone done;
    done.path = dir_->filePath(QString::fromStdString(table_id + ".vot")).toStdString();
    done.name = std::string(APP_NAME_EN) + ": catalogue";
    Job job;
    job.failure_key = "votable_failed";
    // No progress bar: the send runs beside the window's actions, whose bar it would take.
    job.work = [client = client_, done, table_id](JobContext&) {
        write_catalogue_votable(done.path);
        return send(client, done, table_id);
    };
    return job;
}

Job SampLink::save_hits_job(const std::vector<const CatalogueRecord*>& hits, const std::string& term,
                            const std::string& path) {
    Job job;
    job.failure_key = "votable_failed";
    job.work = [copy = table_copy(hits), term, path](JobContext&) -> WorkerPayload {
        write_hits(copy, term, path);
        VotableDone done;
        done.path = path;
        return done;
    };
    return job;
}

std::string SampLink::result_text(const VotableDone& done, const std::string& language) {
    const TextValues detail{{"detail", done.detail}};
    if (!done.sent) return t(language, "votable_saved", {{"path", done.path}});
    // Success has two outcomes: 2 recipients give samp_sent with the count 2, while 0 give
    // samp_no_receiver.
    if (!done.problem)
        return done.recipients ? t(language, "samp_sent", {{"name", done.name}, {"count", std::to_string(done.recipients)}})
                               : t(language, "samp_no_receiver");
    switch (*done.problem) {
        case samp::ProblemKind::no_hub: return t(language, "samp_no_hub");
        case samp::ProblemKind::lock_not_private: return t(language, "samp_lock_not_private", detail);
        case samp::ProblemKind::lock_unreadable: return t(language, "samp_lock_unreadable", detail);
        case samp::ProblemKind::lock_malformed: return t(language, "samp_lock_malformed", detail);
        case samp::ProblemKind::timeout: return t(language, "samp_timeout", detail);
        case samp::ProblemKind::hub_error: return t(language, "samp_hub_error", detail);
        case samp::ProblemKind::malformed_answer: return t(language, "samp_malformed", detail);
    }
    return t(language, "samp_hub_error", detail);
}

}  // namespace corvane
