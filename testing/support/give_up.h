// Waiting for something that may hang, with a generous give-up deadline that only fails when it truly hangs.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace korvane_test {

// Runs `body` on a thread of its own and waits for it at most `give_up`: true when it returned. A body that
// hangs is left behind (detached), so the test fails instead of hanging; `body` must not capture what the caller
// frees when the wait gives up.
inline bool returns_within(std::chrono::seconds give_up, std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(give_up) == std::future_status::ready;
}

}  // namespace korvane_test
