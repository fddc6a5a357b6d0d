// Waiting for something that may hang, with a generous give-up deadline that only fails when it truly hangs.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvane_test {

// Runs `body` on a thread of its own and waits for it at most `give_up`: true when it returned. A body that
// hangs is left behind (detached), so the test fails instead of hanging, and it may go on running after the
// test has returned: `body` must own everything it touches (values, or shared_ptr cells the caller also holds),
// never capture the caller's locals by reference, and keep its own waits shorter than `give_up`, so that it
// gives up on its own before the caller does.
inline bool returns_within(std::chrono::seconds give_up, std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(give_up) == std::future_status::ready;
}

// As returns_within, for a body that answers something: its answer when it returned in time, none when it did
// not. The answer is kept in a cell shared with the thread, so a body left behind writes into nothing of the
// caller's; `body` must still own what it touches.
template <class F>
auto result_within(std::chrono::seconds give_up, F body) -> std::optional<std::invoke_result_t<F&>> {
    using Answer = std::invoke_result_t<F&>;
    auto cell = std::make_shared<std::optional<Answer>>();
    if (!returns_within(give_up, [cell, body = std::move(body)]() mutable { cell->emplace(body()); })) return std::nullopt;
    return std::move(*cell);
}

}  // namespace korvane_test
