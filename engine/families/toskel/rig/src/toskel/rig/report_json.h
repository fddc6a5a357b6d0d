// The fit report's JSON object inside the rig document. Depends on rig/report and nlohmann's forward
// declarations.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "toskel/rig/report.h"

namespace toskel::rig {

// [any thread] All 27 keys in document order; envelope values in their shortest 32-bit form, numbers that are
// not finite as null.
nlohmann::ordered_json report_to_json(const Report& report);

// [any thread] Reads a report object: keys in any order, unknown keys skipped; the twelve keys without a
// default are required. Null stands for a number that is not known (NaN); a list value beyond the 32-bit float
// range is refused (it would be written back as null). None when it does not read, with the field and the
// reason in `why` when given.
std::optional<Report> report_from_json(const nlohmann::json& v, std::string* why = nullptr);

}  // namespace toskel::rig