/*
 * Seeds the shared values with the table's defaults, before other threads can see them.
 */
#include "rt/shared.h"

namespace rt {

Shared::Shared(const params::Table& table)
    : values_(std::make_unique<std::atomic<double>[]>(table.defs.size())), count_(table.defs.size()) {
    for (std::size_t i = 0; i < count_; ++i) values_[i].store(table.defs[i].def, std::memory_order_relaxed);
}

}  // namespace rt
