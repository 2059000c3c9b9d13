/*
 * Shows one catalogue record as labelled lines followed by its raw line, in a read-only dialog.
 * The constructor builds the widgets and calls set_language, which writes the captions and
 * composes the whole text from hit_, so a language switch rebuilds the text from the record
 * instead of translating what is displayed.
 */
#include "corvane_gui/desktop/hit_inspector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "corvane_gui/desktop/failure_words.h"
#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

HitInspector::HitInspector(const CatalogueRecord& hit, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window), hit_(hit) {
    setup_secondary_window(this, "", {900, 620}, {720, 480});
    setObjectName("hit_inspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    headline_ = new QLabel;
    headline_->setFont(ui_font(13, true));
    layout->addWidget(headline_);
    area_ = new QPlainTextEdit;
    area_->setObjectName("inspector_text");
    area_->setReadOnly(true);
    // The raw line is laid out in fixed columns: it reads right only in a fixed-width font.
    area_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Wrapping would break the raw line's columns; long lines are reached with the horizontal
    // scrollbar.
    area_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(area_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    close_ = new QPushButton;
    close_->setObjectName("close");
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(close_);
    layout->addLayout(row);
    // Called last because it writes to the headline, the text area and the button, which must
    // exist by then.
    set_language(language);
}

void HitInspector::set_language(const std::string& language) {
    auto tr = [&](const char* key) { return t(language, key); };
    setWindowTitle(qs(tr("inspect_selected")));
    headline_->setText(qs(tr("inspect_selected")));
    close_->setText(qs(tr("close")));
    // Pairs a translated label with the record's fixed key. The keys do not change with the
    // language, and the order here is the order of the displayed lines.
    const std::pair<std::string, std::string_view> fields[] = {
        {"URL", "URL"},
        {tr("col_line"), "Zeilennummer"},
        {tr("col_number"), "MinorPlanetNumber"},
        {tr("col_mp_name"), "MinorPlanetName"},
        {tr("col_designation"), "ProvDesignation"},
        {tr("col_date"), "DiscoveryDate"},
        {tr("inspector_reference"), "DiscoveryReference"},
        {tr("col_station_code"), "StationCode"},
        {tr("col_station"), "StationName"},
        {tr("col_discoverer"), "Discoverer"},
        {tr("col_hit_type"), "HitType"},
    };
    std::string text;
    for (const auto& [label, key] : fields) {
        const std::string value = record_value(hit_, key);
        // The hit type is the one value that gets translated; the others are catalogue data and
        // appear as record_value returns them.
        text += label + ": " + (key == "HitType" ? hit_type_words(language, value) : value) + "\n";
    }
    text += "\n" + tr("inspector_raw_row") + "\n" + hit_.line;
    // Same lines in the other language: the view stays where it was.
    const int top = area_->verticalScrollBar()->value();
    const int left = area_->horizontalScrollBar()->value();
    area_->setPlainText(qs(text));
    // Restored only after the new text is in place, since a scrollbar limits a value to its
    // current range. If the new labels make the widest line shorter, the horizontal position is
    // cut to what is left.
    area_->verticalScrollBar()->setValue(top);
    area_->horizontalScrollBar()->setValue(left);
    assign_button_mnemonics(this);
}

}  // namespace corvane
