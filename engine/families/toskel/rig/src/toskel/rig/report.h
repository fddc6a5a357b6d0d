// The fit report a rig keeps from the capture that made it. The capture producer fills it; this system only
// keeps, writes back and shows it. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toskel::rig {

// Fields in document order. Numbers a document gives as null read as NaN (not known).
struct Report {
    double score = 0.0;
    double confidence = 0.0;
    std::vector<float> target_env;  // dB per cabinet band, as measured on the target
    std::vector<float> result_env;  // dB per cabinet band, as the rig plays
    double env_err_db = 0.0;
    double dyn_err_db = 0.0;
    double density_err_db = 0.0;
    double eq_only_loss = 0.0;
    double loss = 0.0;
    std::string isolation;
    std::string fitted_with;
    std::vector<std::string> limits;  // notes on what limited the match
    double used_seconds = 0.0;
    std::string source;
    double fit_seconds = 0.0;
    std::string engine;
    std::string learn;  // "off" when learning was switched off
    double score_parametric = 0.0;
    bool scored = false;
    std::string closeness;
    double score_learned = 0.0;
    std::uint64_t learn_steps = 0;
    double learn_seconds = 0.0;
    std::string learn_mode;
    double heldout_parametric = 0.0;
    double heldout_learned = 0.0;
    double squash_db = 0.0;

    // Field by field; a NaN never equals itself.
    friend bool operator==(const Report&, const Report&) = default;
};

}  // namespace toskel::rig