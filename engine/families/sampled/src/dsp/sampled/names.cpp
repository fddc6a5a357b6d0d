/*
 * Keeps the comparison tally thread-local, so threads count separately and need no lock.
 */
#include "dsp/sampled/names.h"

namespace dsp::sampled::names {
namespace {

thread_local std::uint64_t t_compared = 0;

}  // namespace

std::uint64_t compared() noexcept { return t_compared; }
void count() noexcept { ++t_compared; }

}  // namespace dsp::sampled::names
