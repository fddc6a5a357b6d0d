// A processor whose meters and scopes live in one tap::Traces, the hub it hands to the editor. Depends on the
// processor interface and the traces.
#pragma once

#include <memory>
#include <utility>

#include "dsp/processor.h"
#include "dsp/tap/traces.h"

namespace dsp {

class TracedProcessor : public Processor {
public:
    // [main thread] The meter and trace hub the editor reads.
    std::shared_ptr<tap::FxTap> tap() final { return traces_.tap(); }

protected:
    explicit TracedProcessor(tap::Traces traces) noexcept : traces_(std::move(traces)) {}

    tap::Traces traces_;
};

}  // namespace dsp
