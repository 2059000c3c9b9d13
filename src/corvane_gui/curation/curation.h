// The name curation layer: name rules, the override store and station-code assignment.
#pragma once

#include "corvane_gui/curation/names.h"
#include "corvane_gui/curation/override_edits.h"
#include "corvane_gui/curation/overrides.h"
#include "corvane_gui/curation/station_code_report.h"
#include "corvane_gui/curation/station_codes.h"
#include "corvane_gui/curation/traffic_light.h"
