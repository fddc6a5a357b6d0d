// korvane-host: drives a CLAP bundle through the ABI only, as a host does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/bundle.h"
#include "host/files.h"
#include "host/gui_session.h"
#include "host/loudness.h"
#include "host/session.h"
#include "host/wav.h"

namespace {

int usage() {
    std::fputs(
        "usage:\n"
        "  korvane-host list FILE.clap\n"
        "      print every plug-in descriptor and the information factories' answers\n"
        "  korvane-host process FILE.clap PLUGIN IN.wav OUT.wav [options]\n"
        "      run IN.wav through the plug-in (its id, e.g. toskel or com.korvane.toskel) and write OUT.wav\n"
        "options:\n"
        "  --rate HZ               host sample rate (default: the input file's)\n"
        "  --block N               host block size (default 512)\n"
        "  --random-blocks SEED    block sizes drawn from 1..N\n"
        "  --param KEY=VALUE@FRAME a parameter change at a frame (repeatable)\n"
        "  --note-on KEY:VEL@FRAME, --note-off KEY@FRAME   note events (velocity 0..1)\n"
        "  --sidechain FILE.wav    the second audio input (sidechain or carrier port): the file's channels\n"
        "                          mixed to mono, cut or padded with silence to the input's length\n"
        "  --load-state FILE       load a saved state before processing\n"
        "  --load-state-at FILE@FRAME   load a saved state while processing\n"
        "  --save-state FILE       save the state after processing\n"
        "  --render MODE           offline (as a host's export does: the plug-in may wait for its data, e.g. a\n"
        "                          kit or an instrument, before playing) or realtime (default)\n"
        "  --into PLUGIN           a note effect's notes played into an instrument, which writes OUT.wav\n"
        "  --print-events          print the MIDI and note events the plug-in sends\n"
        "  korvane-host gui FILE.clap PLUGIN [options]\n"
        "      open the plug-in's editor in an X11 window (DISPLAY) until it is closed\n"
        "options:\n"
        "  --seconds S             close after S seconds\n"
        "  --min-ticks N           but not before the editor's timer has ticked N times\n"
        "  --wait-state TEXT       nor before the plug-in's saved state holds TEXT\n"
        "  --shot FILE.png         write the window's pixels at the end\n"
        "  --save-state FILE       save the plug-in's state when the editor has closed\n"
        "  --load-state FILE       load a saved state before the editor opens\n"
        "  --rate HZ               activate the plug-in at that rate while the editor is open\n"
        "  --play on|off           with --rate: process silence in real time on an audio thread\n"
        "  --scale S               the editor's scale (pixels per point)\n"
        "  --size WxH              ask for a size in pixels (adjusted by the editor)\n"
        "  --click X,Y@T           a primary click T seconds after the first frame (repeatable, as the others)\n"
        "  --drag X1,Y1,X2,Y2@T    a primary-button drag\n"
        "  --wheel X,Y,LINES@T     wheel lines, positive upwards\n"
        "  --key NAME@T            a key by X keysym name (Return, a, Left)\n"
        "  --drop X,Y,FILE@T       drag a file onto the editor and drop it at X,Y\n",
        stderr);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvane-host: %s\n", message.c_str());
    return 1;
}

// "text@frame" into its two parts.
bool split_at(const std::string& arg, std::string& text, std::uint64_t& frame) {
    const auto at = arg.rfind('@');
    if (at == std::string::npos) return false;
    text = arg.substr(0, at);
    char* end = nullptr;
    frame = std::strtoull(arg.c_str() + at + 1, &end, 10);
    return end && *end == '\0' && at + 1 < arg.size();
}

bool parse_number(const std::string& s, double& v) {
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

int cmd_list(const std::string& path) {
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    if (!bundle->plugin_factory()) return fail(path + " has no plug-in factory");
    std::fputs(host::format_listing(*bundle, host::list(*bundle)).c_str(), stdout);
    return 0;
}

int cmd_process(int argc, char** argv) {
    const std::string path = argv[2], plugin = argv[3], in_path = argv[4], out_path = argv[5];
    host::RenderOptions options;
    std::vector<host::ScriptEvent> script;
    std::string load_path, save_path, sidechain_path, into;
    bool print_events = false;
    double rate = 0.0;
    bool offline = false;
    for (int i = 6; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--print-events") {
            print_events = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string arg = argv[++i];
        std::string text;
        std::uint64_t frame = 0;
        if (opt == "--rate") {
            if (!parse_number(arg, rate) || !(rate > 0)) return fail("--rate: give a positive number of Hz");
        } else if (opt == "--block") {
            double b;
            if (!parse_number(arg, b) || b < 1 || b > 1 << 20) return fail("--block: give a block size from 1");
            options.block = std::uint32_t(b);
        } else if (opt == "--random-blocks") {
            double seed;
            if (!parse_number(arg, seed)) return fail("--random-blocks: give a seed");
            options.random_blocks = true;
            options.seed = std::uint32_t(seed);
        } else if (opt == "--param") {
            const auto eq = arg.find('=');
            host::ScriptEvent e;
            if (eq == std::string::npos || !split_at(arg.substr(eq + 1), text, frame) || !parse_number(text, e.value)) {
                return fail("--param: write KEY=VALUE@FRAME");
            }
            e.key = arg.substr(0, eq);
            e.frame = frame;
            script.push_back(e);
        } else if (opt == "--note-on" || opt == "--note-off") {
            host::ScriptEvent e;
            e.kind = opt == "--note-on" ? host::ScriptEvent::Kind::note_on : host::ScriptEvent::Kind::note_off;
            if (!split_at(arg, text, frame)) return fail(opt + ": write KEY:VELOCITY@FRAME");
            const auto colon = text.find(':');
            double key = 0, vel = e.kind == host::ScriptEvent::Kind::note_on ? 1.0 : 0.0;
            if (!parse_number(text.substr(0, colon), key) ||
                (colon != std::string::npos && !parse_number(text.substr(colon + 1), vel))) {
                return fail(opt + ": write KEY:VELOCITY@FRAME");
            }
            e.note = int(key);
            e.value = vel;
            e.frame = frame;
            script.push_back(e);
        } else if (opt == "--load-state") {
            load_path = arg;
        } else if (opt == "--load-state-at") {
            host::ScriptEvent e;
            e.kind = host::ScriptEvent::Kind::load_state;
            if (!split_at(arg, text, frame)) return fail("--load-state-at: write FILE@FRAME");
            if (!host::read_file(text, e.state)) return fail("cannot read " + text);
            e.frame = frame;
            script.push_back(e);
        } else if (opt == "--save-state") {
            save_path = arg;
        } else if (opt == "--sidechain") {
            sidechain_path = arg;
        } else if (opt == "--render") {
            if (arg != "offline" && arg != "realtime") return fail("--render: give offline or realtime");
            offline = arg == "offline";
        } else if (opt == "--into") {
            into = arg;
        } else {
            return usage();
        }
    }

    std::string error;
    host::Audio input;
    if (!host::read_audio(in_path, input, error)) return fail(error);
    std::vector<float> sidechain;
    if (!sidechain_path.empty()) {
        host::Audio key;
        if (!host::read_audio(sidechain_path, key, error)) return fail(error);
        if (key.sample_rate != input.sample_rate) {
            std::string message = "the sidechain file's rate (";
            message += std::to_string(std::lround(key.sample_rate));
            message += " Hz) differs from the input's (";
            message += std::to_string(std::lround(input.sample_rate));
            message += " Hz)";
            return fail(message);
        }
        sidechain.assign(input.left.size(), 0.0f);
        for (std::size_t i = 0; i < sidechain.size() && i < key.left.size(); ++i) {
            sidechain[i] = 0.5f * (key.left[i] + key.right[i]);
        }
        options.sidechain = &sidechain;
    }
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    auto session = host::Session::create(*bundle, plugin, error);
    if (!session) return fail(error);
    for (const auto& e : script) {
        if (e.kind == host::ScriptEvent::Kind::param && !session->param_id(e.key)) {
            std::string known;
            for (const std::string& key : session->param_keys()) known += (known.empty() ? "" : ", ") + key;
            return fail("the plug-in has no parameter '" + e.key + "'. Its parameters: " +
                        (known.empty() ? std::string("none") : known));
        }
    }
    // Offline before the state loads: a plug-in that loads its data from its state then has it before playing.
    if (offline && !session->set_render_offline(true)) return fail("the plug-in cannot render offline");
    if (!load_path.empty()) {
        std::string bytes;
        if (!host::read_file(load_path, bytes)) return fail("cannot read " + load_path);
        if (!session->load_state(bytes)) return fail("the plug-in refused the state in " + load_path);
    }
    if (rate <= 0) rate = input.sample_rate;
    if (!session->activate(rate, options.block)) return fail("the plug-in cannot be activated at " + std::to_string(rate) + " Hz");
    host::RenderResult r = session->render(input.left, input.right, script, options);
    const std::vector<host::OutEvent> sent = r.events;
    std::unique_ptr<host::Session> instrument;
    if (!into.empty()) {
        // The note effect's output is the instrument's input, frame for frame, as in a track's chain.
        instrument = host::Session::create(*bundle, into, error);
        if (!instrument) return fail(error);
        if (!instrument->activate(rate, options.block)) return fail(into + " cannot be activated");
        const std::vector<float> silence(input.left.size(), 0.0f);
        const host::RenderResult ir = instrument->render(silence, silence, host::notes_script(sent), options);
        r.left = ir.left;
        r.right = ir.right;
        r.allocations += ir.allocations;
        r.frees += ir.frees;
    }
    // A host plays whatever it is given: a NaN or an infinity here would reach the speakers or the mix.
    std::size_t non_finite = 0;
    for (const std::vector<float>* channel : {&r.left, &r.right}) {
        for (const float v : *channel) non_finite += std::isfinite(v) ? 0 : 1;
    }
    host::Audio output{std::move(r.left), std::move(r.right), rate};
    if (!host::write_wav(out_path, output, error)) return fail(error);
    if (!save_path.empty()) {
        auto bytes = session->save_state();
        if (!bytes) return fail("the plug-in did not save its state");
        if (!host::write_file(save_path, *bytes)) return fail("cannot write " + save_path);
    }
    const double audio_seconds = double(output.left.size()) / rate;
    const host::LoudnessReport loud = host::measure_loudness(output.left, output.right, rate);
    std::printf("plugin: %s\n", session->plugin()->desc->id);
    std::printf("frames: %zu in %llu blocks\n", output.left.size(), static_cast<unsigned long long>(r.blocks));
    std::printf("latency: %u samples\n", session->latency());
    if (auto tail = session->tail()) std::printf("tail: %u samples\n", *tail);
    std::printf("audio thread: %llu allocations, %llu frees\n", static_cast<unsigned long long>(r.allocations),
                static_cast<unsigned long long>(r.frees));
    std::printf("loudness: %.1f LUFS integrated, true peak %.1f dBTP\n", loud.integrated_lufs, loud.true_peak_dbtp);
    std::printf("real-time factor: %.1fx\n", r.seconds > 0 ? audio_seconds / r.seconds : 0.0);
    std::printf("non-finite output samples: %zu\n", non_finite);
    if (!into.empty()) std::printf("into: %s\n", instrument->plugin()->desc->id);
    std::size_t note_ons = 0, note_offs = 0;
    for (const host::OutEvent& e : sent) {
        const std::uint8_t kind = e.status & 0xF0;
        note_ons += kind == 0x90 && e.data2 > 0;
        note_offs += kind == 0x80 || (kind == 0x90 && e.data2 == 0);
    }
    std::printf("events out: %zu (%zu note-ons, %zu note-offs)\n", sent.size(), note_ons, note_offs);
    if (print_events) {
        for (const host::OutEvent& e : sent) {
            std::printf("event: %llu %02x %u %u\n", static_cast<unsigned long long>(e.frame), e.status, e.data1,
                        e.data2);
        }
    }
    for (const std::string& line : session->log_lines()) std::printf("plugin log: %s\n", line.c_str());
    if (non_finite > 0) return fail(std::to_string(non_finite) + " output samples are not finite numbers");
    return 0;
}

}  // namespace

int cmd_gui(int argc, char** argv) {
    const std::string path = argv[2], plugin = argv[3];
    host::GuiOptions options;
    for (int i = 4; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string arg = argv[++i];
        double v = 0;
        if (opt == "--seconds" && parse_number(arg, v) && v >= 0) {
            options.seconds = v;
        } else if (opt == "--min-ticks" && parse_number(arg, v) && v >= 0 && v <= 1e6) {
            options.min_ticks = static_cast<std::uint64_t>(v);
        } else if (opt == "--wait-state" && !arg.empty()) {
            options.wait_state = arg;
        } else if (opt == "--shot") {
            options.shot = arg;
        } else if (opt == "--save-state") {
            options.save_state = arg;
        } else if (opt == "--load-state") {
            options.load_state = arg;
        } else if (opt == "--rate" && parse_number(arg, v) && v > 0) {
            options.rate = v;
        } else if (opt == "--play" && (arg == "on" || arg == "off")) {
            options.play = arg == "on";
        } else if (opt == "--scale" && parse_number(arg, v) && v > 0) {
            options.scale = v;
        } else if (opt == "--size") {
            unsigned w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(arg.c_str(), "%ux%u%c", &w, &h, &tail) != 2) return usage();
            options.size = {{w, h}};
        } else {
            using K = host::GuiAction::Kind;
            const K kind = opt == "--click" ? K::click
                           : opt == "--drag" ? K::drag
                           : opt == "--wheel" ? K::wheel
                           : opt == "--drop"  ? K::drop
                                              : K::key;
            if (opt != "--click" && opt != "--drag" && opt != "--wheel" && opt != "--key" && opt != "--drop")
                return usage();
            auto action = host::parse_gui_action(kind, arg);
            if (!action) return usage();
            options.actions.push_back(*action);
        }
    }
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    host::GuiReport report;
    if (!host::run_gui(*bundle, plugin, options, report, error)) return fail(error);
    std::printf("editor: %ux%u pixels\nopen: %.2f s\nticks: %llu (%.1f per second)\n", report.width, report.height,
                report.seconds, static_cast<unsigned long long>(report.ticks),
                report.seconds > 0 ? double(report.ticks) / report.seconds : 0.0);
    if (!report.tick_ms.empty()) {
        std::vector<double> ms = report.tick_ms;
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms) sum += m;
        std::printf("timer callback: mean %.3f ms, 95%% under %.3f ms, max %.3f ms\n", sum / double(ms.size()),
                    ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
    }
    std::printf("cpu: %.2f s (%.1f %% of a core)\n", report.cpu_seconds,
                report.seconds > 0 ? 100.0 * report.cpu_seconds / report.seconds : 0.0);
    if (report.later_seconds > 0)
        std::printf("cpu from 2 s after the first frame: %.2f s in %.2f s (%.1f %% of a core)\n", report.later_cpu_seconds,
                    report.later_seconds, 100.0 * report.later_cpu_seconds / report.later_seconds);
    if (options.shot) std::printf("shot: %s\n", options.shot->c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "list" && argc == 3) return cmd_list(argv[2]);
    if (cmd == "process" && argc >= 6) return cmd_process(argc, argv);
    if (cmd == "gui" && argc >= 4) return cmd_gui(argc, argv);
    return usage();
}
