// A large chart in a window of its own (deleted on close).
#pragma once

#include <QWidget>

#include <string>

#include "corvane_gui/desktop/chart_data.h"
#include "corvane_gui/desktop/language_aware.h"

class QVBoxLayout;

namespace corvane {

class ChartCanvas;

class ChartWindow : public QWidget, public LanguageAware {
    Q_OBJECT
public:
    // A window of `parent` (the main window): it stays with it and opens over it.
    ChartWindow(const ChartSpec& spec, const std::string& language, QWidget* parent = nullptr);
    void set_language(const std::string& language) override;

private:
    ChartSpec spec_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    ChartCanvas* canvas_ = nullptr;
};

// The header row of a chart window in `language` in place of `old` (null: added at the
// top of `layout`); returns the new one.
QWidget* replace_chart_header(QVBoxLayout* layout, QWidget* old, const std::string& title,
                              const std::string& name_context, const std::string& language,
                              const SearchFilters& filters = {});

}  // namespace corvane
