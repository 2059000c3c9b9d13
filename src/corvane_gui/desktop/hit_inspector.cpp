#include "corvane_gui/desktop/hit_inspector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvane_gui/desktop/texts.h"
#include "corvane_gui/desktop/window_util.h"

namespace corvane {

HitInspector::HitInspector(const CatalogueRecord& hit, const std::string& language, QWidget* parent)
    : QDialog(parent, Qt::Window) {
    auto tr = [&](const char* key) { return t(language, key); };
    setup_secondary_window(this, tr("inspect_selected"), {900, 620}, {720, 480});
    setObjectName("hit_inspector");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* headline = new QLabel(qs(tr("inspect_selected")));
    headline->setFont(ui_font(13, true));
    layout->addWidget(headline);
    const std::pair<std::string, std::string_view> fields[] = {
        {"URL", "URL"},
        {tr("col_line"), "Zeilennummer"},
        {tr("col_number"), "MinorPlanetNumber"},
        {tr("col_mp_name"), "MinorPlanetName"},
        {tr("col_designation"), "ProvDesignation"},
        {tr("col_date"), "DiscoveryDate"},
        {"DiscoveryReference", "DiscoveryReference"},
        {tr("col_station_code"), "StationCode"},
        {tr("col_station"), "StationName"},
        {tr("col_discoverer"), "Discoverer"},
        {tr("col_hit_type"), "HitType"},
    };
    std::string text;
    for (const auto& [label, key] : fields) text += label + ": " + record_value(hit, key) + "\n";
    text += "\nTrefferzeile / raw row:\n" + hit.line;
    auto* area = new QPlainTextEdit(qs(text));
    area->setObjectName("inspector_text");
    area->setReadOnly(true);
    // The raw line is laid out in fixed columns: it reads right only in a fixed-width font.
    area->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(area, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(qs(tr("close")));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);
}

}  // namespace corvane
