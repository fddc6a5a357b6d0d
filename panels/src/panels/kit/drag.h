// The knob drag engine: one step per frame per widget turns a pointer drag into values to send, at most one
// every 33 ms and always the final one, inside a numbered gesture, then holds the released value for up to
// half a second while the host catches up. Generic over the mapping from pointer travel to value. Depends on
// the kit's interaction layer and gesture counter.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "panels/kit/gesture.h"
#include "panels/kit/ui.h"

namespace panels::widgets {

// The drag state of one widget, kept in the context's store while a drag runs or holds.
struct DragSt {
    enum class Phase { Dragging, Holding };
    Phase phase = Phase::Dragging;
    double since = 0.0;  // Holding: GUI time of the release
    double start = 0.0;
    double value = 0.0;
    std::uint64_t gesture = 0;
    double last_sent = 0.0;
    double last_sent_at = 0.0;
};

// One step's result.
struct Dragged {
    std::optional<double> release;  // the final value, on the frame a value-changing drag ends
    std::optional<double> update;   // a value due for sending during the drag
    double shown = 0.0;             // what the widget shows this frame
    std::uint64_t gesture = 0;
    bool active = false;  // a drag is in progress

    // The value to send now with its gesture name: the release value, else the update, else none.
    std::optional<std::pair<double, std::string>> send() const {
        if (release) return std::pair(*release, gesture_name(gesture));
        if (update) return std::pair(*update, gesture_name(gesture));
        return std::nullopt;
    }
};

inline constexpr double kSendThreshold = 1e-12;
inline constexpr double kSendInterval = 0.033;
inline constexpr double kHoldMatch = 1e-9;
inline constexpr double kHoldLimit = 0.5;

// [main thread] The store id of a widget's drag state.
inline ImGuiID drag_state_id(ImGuiID widget) { return kit::id_with(widget, "drag_state"); }

// [main thread, inside a frame] One step of the engine for the widget of `response`. `mapping(start, press,
// current, fine)` gives the value a drag from `press` to `current` reaches from `start`; fine is Shift.
template <class Mapping>
Dragged drag_state(const kit::Response& response, Mapping&& mapping, double host_value) {
    kit::Store& store = kit::store();
    const ImGuiID id = drag_state_id(response.id);
    const double now = kit::now();
    Dragged idle{std::nullopt, std::nullopt, host_value, 0, false};

    DragSt st;
    if (response.drag_started) {
        st.start = st.value = st.last_sent = host_value;
        st.last_sent_at = now;
        st.gesture = next_gesture();
    } else if (DragSt* kept = store.find<DragSt>(id)) {
        st = *kept;
        if (st.phase == DragSt::Phase::Holding) {
            if (std::abs(host_value - st.value) < kHoldMatch || now - st.since > kHoldLimit) {
                store.remove(id);
                return idle;
            }
            // The host's value shows after the limit even when nothing else moves.
            kit::wake_by(st.since + kHoldLimit);
            return {std::nullopt, std::nullopt, st.value, st.gesture, false};
        }
    } else {
        return idle;
    }

    if (response.dragged) {
        const kit::Pointer p = kit::pointer();
        if (p.press && p.current) st.value = mapping(st.start, *p.press, *p.current, p.shift);
        std::optional<double> update;
        if (std::abs(st.value - st.last_sent) > kSendThreshold && now - st.last_sent_at >= kSendInterval) {
            update = st.value;
            st.last_sent = st.value;
            st.last_sent_at = now;
        }
        st.phase = DragSt::Phase::Dragging;
        store.put(id, st);
        return {std::nullopt, update, st.value, st.gesture, true};
    }
    if (response.drag_stopped && std::abs(st.value - st.start) > kSendThreshold) {
        st.phase = DragSt::Phase::Holding;
        st.since = now;
        store.put(id, st);
        kit::wake_by(st.since + kHoldLimit);
        return {st.value, std::nullopt, st.value, st.gesture, false};
    }
    store.remove(id);
    return idle;
}

}  // namespace panels::widgets
