// The test host's editor window: opens a plug-in's "clap.gui" editor embedded in an X11 window of its own, as
// a DAW does, serving timer-support and posix-fd-support, and can script input (also a file dropped by
// drag and drop, the host acting as the drag's source) and take a screenshot.
// Uses the plug-in only through the CLAP ABI. Depends on the bundle loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/bundle.h"

namespace core {
class PendingFile;
}

namespace host {

// One scripted input, sent to the editor's window at a time after it opened.
struct GuiAction {
    enum class Kind { click, drag, wheel, key, drop };
    Kind kind = Kind::click;
    double at = 0.0;  // seconds after the editor's first timer tick (its first frame)
    int x = 0, y = 0, x2 = 0, y2 = 0;  // pixels in the editor's window; x2, y2 end a drag
    int lines = 0;                     // wheel: positive scrolls up
    std::string key;                   // an X keysym name ("Return", "a"); drop: the file's path
    std::string given;                 // the option as given ("--click 10,10@0.5"), to name it in messages
};

// How long --wait-state waits for its text by default, and at most, in seconds.
constexpr double kDefaultWaitMax = 60.0;
constexpr double kLongestWaitMax = 3600.0;
// How long after `seconds` the host waits at most for the ticks and the scripted input it was given.
constexpr double kRestWaitSeconds = 120.0;
// The editor's scales (pixels per point) the host opens it at: its largest size (2400 x 1500 points) stays a
// window the X server and a GL framebuffer take.
constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 4.0;

struct GuiOptions {
    std::optional<double> seconds;  // run this long; else until the window is closed
    // Stay open until the editor has ticked this often and every action was sent, even past `seconds`: a loaded
    // machine may draw a frame a second. Gives up kRestWaitSeconds after `seconds` ran out (sooner once the
    // editor's timers could no longer tick that often by then), and run_gui fails, naming what did not come.
    std::uint64_t min_ticks = 0;
    // And until the plug-in's saved state holds this text (a load the editor started has landed); with it the
    // editor closes once the text is there, `seconds` or not. The wait for it ends `wait_max` seconds after the
    // rest was done: run_gui then fails, naming the text, and writes neither the picture nor the state.
    std::optional<std::string> wait_state;
    double wait_max = kDefaultWaitMax;
    std::optional<std::string> shot;  // PNG of the window's pixels, taken at the end
    std::optional<std::string> save_state;  // the plug-in's saved state, written at the end
    // The files the picture and the state are written through, made by the caller before the editor opens (so
    // that a file that cannot be written is refused first); each is needed with its path above.
    core::PendingFile* shot_file = nullptr;
    core::PendingFile* state_file = nullptr;
    std::optional<std::string> load_state;  // a saved state loaded before the editor opens
    std::optional<double> rate;  // activate the plug-in at this sample rate while the editor is open
    // With a rate: process silence on an audio thread of the host's, in real time, while the editor is open.
    bool play = false;
    std::optional<double> scale;      // passed to set_scale
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // asked for with adjust_size, then set_size
    std::vector<GuiAction> actions;
};

struct GuiReport {
    std::uint64_t ticks = 0;  // timer callbacks made
    std::vector<double> tick_ms;  // how long each timer callback took, in order
    double cpu_seconds = 0.0;  // the process's CPU time (user and system, every thread) while the editor was open
    // The same from two seconds after the first tick (the editor has opened and drawn) to the end.
    double later_cpu_seconds = 0.0, later_seconds = 0.0;
    double seconds = 0.0;     // how long the editor was open
    std::uint32_t width = 0, height = 0;  // the editor's size in pixels
    std::vector<std::string> log_lines;   // what the plug-in wrote to the host's log, "error: ..." a line
};

// Runs the editor of a plug-in id ("toskel" or "com.korvane.toskel"). False with a message in `error` when
// there is no display, no such plug-in, no editor, a step of the ABI fails, a --shot or --save-state given
// without its file, or the editor closed by itself before a scripted input was sent, the ticks asked for came or
// the state held its text (each named; then nothing is written). A message after the editor opened ends with the
// plug-in's log lines.
bool run_gui(const Bundle& bundle, const std::string& plugin, const GuiOptions& options, GuiReport& report,
             std::string& error);

// Parses "X,Y@T", "X1,Y1,X2,Y2@T", "X,Y,LINES@T", "NAME@T" and "X,Y,PATH@T" (drop) into an action of that kind.
std::optional<GuiAction> parse_gui_action(GuiAction::Kind kind, const std::string& text);

// Whether X knows `name` as a keysym name ("Return", "a", "F5"); no display is needed.
bool known_key_name(const std::string& name);
// The key names --key takes, in words for a refusal.
extern const char* const kKeyNames;

}  // namespace host
