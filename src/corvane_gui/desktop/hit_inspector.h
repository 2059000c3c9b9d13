// The hit inspector: every field of one hit and its raw list line.
#pragma once

#include <QDialog>

#include <string>

#include "corvane_core/record.h"

namespace corvane {

class HitInspector : public QDialog {
    Q_OBJECT
public:
    HitInspector(const CatalogueRecord& hit, const std::string& language, QWidget* parent);
};

}  // namespace corvane
