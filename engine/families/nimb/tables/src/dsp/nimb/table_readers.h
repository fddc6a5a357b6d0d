// Inside the wavetable bank: what its cache, its readers and its builder thread share about a factory table's
// life. The tables published to readers, the readers' holds, and the tables let go by every handle while a
// reader still plays them. Depends on the bank's table record.
#pragma once

#include <cstddef>

#include "dsp/nimb/tables.h"

namespace dsp::nimb::tables::readers {

// [main or builder thread] Factory table j as readers find it from now on (in place of any earlier one).
void publish(std::size_t j, const Table* table) noexcept;

// The deleter of a factory table's shared handles; it runs where the last handle drops, which is never on an
// audio thread (readers hold no handle). The table is unpublished first, then freed at once unless a reader
// holds it; a held one is freed by the builder thread once no reader does.
struct Retire {
    std::size_t index;
    void operator()(const Table* table) const noexcept;
};

// [main or builder thread] Whether a reader holds the table (or is taking it).
bool held(const Table* table) noexcept;

// [builder thread] Frees the let-go tables that no reader holds any more; true while some are still held.
bool free_let_go() noexcept;

// [any thread] Wakes the builder thread (when it runs), which then frees let-go tables as readers let them go.
void wake_builder() noexcept;

// [any thread] Tables let go by every handle and still held by a reader.
std::size_t let_go_count() noexcept;

}  // namespace dsp::nimb::tables::readers
