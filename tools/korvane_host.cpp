// korvane-host: drives a CLAP bundle through the ABI only, as a host does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/number_read.h"
#include "core/write_file.h"
#include "host/bundle.h"
#include "host/files.h"
#include "host/gui_session.h"
#include "host/loudness.h"
#include "host/rates.h"
#include "host/session.h"
#include "host/wav.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  korvane-host list FILE.clap\n"
    "      print every plug-in descriptor and the information factories' answers\n"
    "  korvane-host process FILE.clap PLUGIN IN.wav OUT.wav [options]\n"
    "      run IN.wav through the plug-in (its id, e.g. toskel or com.korvane.toskel) and write OUT.wav\n"
    "options (a number may carry its option's unit: --rate 44.1k, 44100 Hz; --tail-max 5 s, 500 ms; N, SEED,\n"
    "KEY and FRAME are whole numbers without one):\n"
    "  --rate HZ               host sample rate, 1000 to 768000 Hz (default: the input file's); the input (and\n"
    "                          the sidechain) are resampled to it\n"
    "  --block N               host block size, 1 to 1048576 (default 512)\n"
    "  --random-blocks SEED    block sizes drawn from 1..N (SEED 0 to 4294967295)\n"
    "  --param KEY=VALUE@FRAME a parameter change at a frame (repeatable); VALUE a plain number, or a text the\n"
    "                          plug-in's parameter box takes (\"-6 dB\", \"2k\", a value name)\n"
    "  --note-on KEY:VEL@FRAME, --note-off KEY:VEL@FRAME   note events (KEY 0 to 127, or -1 for every key:\n"
    "                          a note-off -1 ends every held note; VEL 0 to 1, default 1 on, 0 off)\n"
    "  --sidechain FILE.wav    the second audio input (sidechain or carrier port): the file's channels\n"
    "                          mixed to mono, cut or padded with silence to the input's length\n"
    "  --load-state FILE       load a saved state before processing\n"
    "  --load-state-at FILE@FRAME   load a saved state while processing (at frame 0: before activation, with\n"
    "                          the --param values of frame 0 in the order given, the later one winning)\n"
    "  --save-state FILE       save the state after processing\n"
    "  --render MODE           offline (as a host's export does: the plug-in may wait for its data, e.g. a\n"
    "                          kit or an instrument, before playing) or realtime (default)\n"
    "  --tail                  after the input, render the plug-in's latency and the tail it reports (a\n"
    "                          reverb's decay, an instrument's release), at most --tail-max seconds\n"
    "  --tail-max S            with --tail: the longest tail it renders (default 30 s, 0 to 600 s); an endless\n"
    "                          tail renders this long\n"
    "  --into PLUGIN           with a note effect as PLUGIN: its notes played into an instrument, which writes\n"
    "                          OUT.wav (any other pair is refused)\n"
    "  --print-events          print the MIDI and note events the plug-in sends\n"
    "  korvane-host gui FILE.clap PLUGIN [options]\n"
    "      open the plug-in's editor in an X11 window (DISPLAY) until it is closed (or as --seconds and --wait-state\n"
    "      say)\n"
    "options (numbers as for process: S and T in seconds, \"2\", \"2 s\", \"500 ms\"):\n"
    "  --seconds S             close after S seconds (from 0)\n"
    "  --min-ticks N           but not before the editor's timer has ticked N times (0 to 1000000)\n"
    "  --wait-state TEXT       nor before the plug-in's saved state holds TEXT (then it closes, --seconds or not);\n"
    "                          a text that has not come --wait-max after the rest is done fails the run, naming\n"
    "                          it, and writes nothing\n"
    "  --wait-max S            the longest --wait-state waits (default 60 s, 0 to 3600 s)\n"
    "  --shot FILE.png         write the window's pixels at the end\n"
    "  --save-state FILE       save the plug-in's state when the editor has closed\n"
    "  --load-state FILE       load a saved state before the editor opens\n"
    "  --rate HZ               activate the plug-in at that rate (1000 to 768000 Hz) while the editor is open\n"
    "  --play on|off           with --rate: process silence in real time on an audio thread\n"
    "  --scale S               the editor's scale (pixels per point, 0.25 to 4)\n"
    "  --size WxH              ask for a size in pixels (adjusted by the editor)\n"
    "  --click X,Y@T           a primary click T seconds after the first frame (repeatable, as the others)\n"
    "  --drag X1,Y1,X2,Y2@T    a primary-button drag\n"
    "  --wheel X,Y,LINES@T     wheel lines, positive upwards\n"
    "  --key NAME@T            a key by X keysym name (Return, a, Left, F5), one the display's keyboard has\n"
    "  --drop X,Y,FILE@T       drag a file onto the editor and drop it at X,Y\n"
    "  korvane-host --help     this text\n";

constexpr double kDefaultTailSeconds = 30.0;
constexpr double kMaxTailSeconds = 600.0;
constexpr std::uint64_t kMaxBlock = 1u << 20;
// The frames of a tail rendered and written at a time (rounded up to whole blocks).
constexpr std::uint64_t kTailPiece = 1u << 16;
// CLAP: a tail of INT32_MAX samples or more has no end.
constexpr std::uint32_t kEndlessTail = 2147483647u;

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Every message quotes what it was given (a name, a path, the plug-in's log lines under it) with its control
// characters escaped (host::printable_lines).

// A mistake in the command line: named on one line, with where to read the usage.
int misuse(const std::string& message) {
    std::fprintf(stderr, "korvane-host: %s (korvane-host --help prints the usage)\n",
                 host::printable_lines(message).c_str());
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvane-host: %s\n", host::printable_lines(message).c_str());
    return 1;
}

// A value of the command line that no run could use, told in the plug-in's, the bundle's or the system's terms (a
// parameter the plug-in lacks, a text its box refuses, an --into that is no instrument after a note effect, a file
// at a descriptor the tool was not started with): a mistake in the command line as a value the tool refuses is.
int refused_value(const std::string& message) {
    std::fprintf(stderr, "korvane-host: %s\n", host::printable_lines(message).c_str());
    return 2;
}

// A file of the command line that no run could use: an empty name is a slip in the usage.
int refused_file(const host::FileRefusal& refusal) {
    return refusal.empty_name ? misuse(refusal.why) : refused_value(refusal.why);
}

// A report line that quotes a text from elsewhere (a path, the plug-in's log), its control characters escaped.
void report_line(std::FILE* report, const std::string& line) {
    std::fprintf(report, "%s\n", host::printable(line).c_str());
}

// "text@frame" into its two parts; the frame a whole number.
bool split_at(const std::string& arg, std::string& text, std::uint64_t& frame) {
    const auto at = arg.rfind('@');
    if (at == std::string::npos) return false;
    text = arg.substr(0, at);
    const std::optional<std::uint64_t> n = core::whole_number(std::string_view(arg).substr(at + 1));
    if (n) frame = *n;
    return n.has_value();
}

// An option's number, read as every number text is (core::typed_number) in the option's unit: "44.1k" for
// --rate, "500 ms" for --tail-max. The error names the option: the unit it does not take, else `what` (the
// option's own words for what it takes).
bool option_number(const std::string& option, const std::string& text, core::UnitKind kind, double& v,
                   std::string& error, const std::string& what) {
    const core::Unit unit{kind};
    const core::TypedRead read = core::typed_number(text, unit);
    if (!read.number) {
        error = read.unit_refused.empty() ? what : core::typed_number_error(option, text, read, unit);
        return false;
    }
    v = read.number->value;
    return true;
}

// The rate an option gives: a whole number of hertz the plug-ins play (host::option_rate).
bool option_rate(const std::string& option, const std::string& text, double& rate, std::string& error) {
    const std::optional<double> read = host::option_rate(option, text, error);
    if (read) rate = *read;
    return read.has_value();
}

using host::hz;

// The report's tail line: CLAP's endless mark as a word.
void print_tail(std::FILE* report, std::uint32_t tail) {
    if (tail >= kEndlessTail) std::fprintf(report, "tail: endless\n");
    else std::fprintf(report, "tail: %u samples\n", tail);
}

// A WAV whose header promises more than the file holds plays what it holds; the user hears why it is short.
void warn_if_cut_short(const std::string& path, const host::AudioReader& audio) {
    if (audio.promised_frames() == 0) return;
    report_line(stderr, "korvane-host: warning: " + path + " is cut short: its header promises " +
                            std::to_string(audio.promised_frames()) + " frames, the file holds " +
                            std::to_string(audio.frames()) + "; playing those");
}

std::string frames_text(double frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", frames);
    return text;
}

int cmd_list(const std::string& path) {
    if (const host::FileRefusal r = host::refused_files({{"FILE.clap", path, host::Use::read, true}})) {
        return refused_file(r);
    }
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    if (!bundle->plugin_factory()) return fail(path + " has no plug-in factory");
    std::fputs(host::format_listing(*bundle, host::list(*bundle)).c_str(), stdout);
    return 0;
}

struct ProcessArgs {
    std::string plugin;
    host::RenderOptions options;
    std::vector<host::ScriptEvent> script;
    std::vector<std::string> given;  // each script event's option as given ("--param mix=1@4800"), in its order
    // --param values given as texts, not plain numbers: the script event's index and the text, which the
    // plug-in's parameter box reads before each render.
    std::vector<std::pair<std::size_t, std::string>> param_texts;
    std::string load_path, save_path, sidechain_path, into;
    bool print_events = false;
    double rate = 0.0;  // 0 until --rate or the input's rate sets it
    bool offline = false;
    bool tail = false;
    double tail_max = kDefaultTailSeconds;
    bool tail_max_given = false;
};

// A refusal, with what the plug-in wrote to the host's log from line `from` on: its reason, where it gave one.
std::string with_log(const host::Session& session, std::string message, std::size_t from = 0) {
    const std::vector<std::string> lines = session.log_lines();
    for (std::size_t k = from; k < lines.size(); ++k) message += host::kMessageBreak + lines[k];
    return message;
}

// The frames read, converted, rendered and written at a time: however long the input, the host holds a few
// pieces of it.
constexpr std::size_t kPiece = 1u << 15;

// One run of the input through the plug-in (and the instrument it plays into): made ready by setup_pass, then
// fed a piece at a time by stream_pass.
struct Pass {
    std::unique_ptr<host::Session> session, instrument;
    bool refused_value = false;  // setup failed on a --param the plug-in does not take
    std::vector<host::ScriptEvent> script;  // the events after activation
    host::RenderResult result;              // the counts (no audio): the plug-in's, with the instrument's allocations
    std::vector<host::OutEvent> sent;       // what the plug-in itself sent
    // The session that writes the output: the instrument with --into, else the plug-in.
    host::Session& writer() const { return instrument ? *instrument : *session; }
};

// The first frame either channel is audible at (above -80 dBFS), counted from the piece's first; its length when
// none is.
std::size_t onset(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(left[i]) > 1e-4f || std::abs(right[i]) > 1e-4f) return i;
    }
    return n;
}

// Creates the plug-in (and the instrument it plays into), loads its state, sets the values of frame 0 and
// activates it, to render in the given mode.
bool setup_pass(const host::Bundle& bundle, const ProcessArgs& a, bool offline, Pass& pass, std::string& error) {
    pass.session = host::Session::create(bundle, a.plugin, error);
    if (!pass.session) return false;
    host::Session& session = *pass.session;
    for (const auto& e : a.script) {
        if (e.kind == host::ScriptEvent::Kind::param && !session.param_id(e.key)) {
            std::string known;
            for (const std::string& key : session.param_keys()) known += (known.empty() ? "" : ", ") + key;
            error = "the plug-in has no parameter '" + e.key + "'. Its parameters: " +
                    (known.empty() ? std::string("none") : known);
            pass.refused_value = true;
            return false;
        }
    }
    std::vector<host::ScriptEvent>& script = pass.script;
    script = a.script;
    for (const auto& [index, text] : a.param_texts) {
        const std::size_t logged = session.log_lines().size();
        const std::optional<double> v = session.param_from_text(script[index].key, text);
        if (!v) {
            // What the parameter's box takes, and the plug-in's log, which may say more (a number that begins
            // several value names names them).
            error = with_log(session, "--param: '" + text + "' is not a value " + script[index].key + " takes; " +
                                          session.param_accepts(script[index].key), logged);
            pass.refused_value = true;
            return false;
        }
        script[index].value = *v;
    }
    // Offline before the state loads: a plug-in that loads its data from its state then has it before playing.
    if (offline && !session.set_render_offline(true)) return error = "the plug-in cannot render offline", false;
    if (!a.load_path.empty()) {
        std::string bytes;
        if (!host::read_file(a.load_path, bytes, error)) return false;
        if (!session.load_state(bytes)) return error = with_log(session, "the plug-in refused the state in " + a.load_path), false;
    }
    // Values and states at frame 0 are the render's settings, not automation: they are set before activation, in
    // the order the command line gives them (the later one wins), so that one that moves the latency plays from
    // the first frame with the latency the activation reads.
    for (auto e = script.begin(); e != script.end();) {
        using Kind = host::ScriptEvent::Kind;
        if (e->frame != 0 || (e->kind != Kind::param && e->kind != Kind::load_state)) {
            ++e;
            continue;
        }
        if (e->kind == Kind::param && !session.set_param(e->key, e->value)) {
            return error = with_log(session, "the plug-in refused " + e->key + " before activation"), false;
        }
        if (e->kind == Kind::load_state && !session.load_state(e->state)) {
            return error = with_log(session, "the plug-in refused the state in " + e->key), false;
        }
        e = script.erase(e);
    }
    if (!session.activate(a.rate, a.options.block)) {
        return error = with_log(session, "the plug-in cannot be activated at " + hz(a.rate)), false;
    }
    if (!a.into.empty()) {
        pass.instrument = host::Session::create(bundle, a.into, error);
        if (!pass.instrument) return false;
        if (offline && !pass.instrument->set_render_offline(true)) {
            return error = a.into + " cannot render offline", false;
        }
        if (!pass.instrument->activate(a.rate, a.options.block)) {
            return error = with_log(*pass.instrument, a.into + " cannot be activated at " + hz(a.rate)), false;
        }
    }
    return true;
}

// Gives the next `frames` frames of the input (and of the sidechain, when asked for); false and a message when
// it cannot be read.
using Feed = std::function<bool(std::size_t frames, std::vector<float>& left, std::vector<float>& right,
                                std::vector<float>* sidechain, std::string& error)>;
// Takes each piece of the output; false stops the render (a write failed: the writer says why).
using Take = std::function<bool(const std::vector<float>& left, const std::vector<float>& right)>;

// Renders `frames` frames of input through a pass made ready, a piece at a time: each piece is read, rendered
// (the plug-in's, then the instrument's with --into) and handed on before the next is read. False when the input
// could not be read.
bool stream_pass(Pass& pass, const ProcessArgs& a, bool sidechain, std::uint64_t frames, const Feed& feed,
                 const Take& take, std::string& error) {
    host::StreamRender effect(*pass.session, pass.script, a.options, frames);
    std::optional<host::StreamRender> instrument;
    if (pass.instrument) instrument.emplace(*pass.instrument, std::vector<host::ScriptEvent>{}, a.options, frames);
    std::vector<float> left, right, key, out_left, out_right, silence;
    std::size_t notes_given = 0;
    for (std::size_t n; (n = effect.next_piece(kPiece)) > 0;) {
        if (!feed(n, left, right, sidechain ? &key : nullptr, error)) return false;
        const float* const k = sidechain ? key.data() : nullptr;
        effect.process(left.data(), right.data(), k, out_left, out_right);
        if (instrument) {
            // The note effect's output is the instrument's input, frame for frame, as in a track's chain: the two
            // cut their blocks alike, so the instrument's piece is this one.
            const std::vector<host::OutEvent>& sent = effect.totals().events;
            instrument->add(host::notes_script({sent.begin() + std::ptrdiff_t(notes_given), sent.end()}));
            notes_given = sent.size();
            if (instrument->next_piece(kPiece) != n) return error = a.into + ": its blocks differ from the plug-in's", false;
            silence.assign(n, 0.0f);
            instrument->process(silence.data(), silence.data(), k, out_left, out_right);
        }
        if (!take(out_left, out_right)) break;
    }
    effect.finish();
    pass.result = effect.totals();
    pass.sent = std::move(pass.result.events);
    pass.result.events = {};
    if (instrument) {
        instrument->finish();
        pass.result.allocations += instrument->totals().allocations;
        pass.result.frees += instrument->totals().frees;
    }
    return true;
}

// The input pieces of a render kept aside in an unnamed file (not in memory) while its output is still silent:
// what an offline render of the same beginning is fed, to see whether it sounds earlier.
class Spool {
public:
    ~Spool() { drop(); }
    void drop() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        failed_ = true;
    }
    void add(const std::vector<float>& left, const std::vector<float>& right, const std::vector<float>* key) {
        if (!file_ && !failed_ && !(file_ = std::tmpfile())) failed_ = true;  // made when first needed
        for (std::size_t i = 0; file_ && i < left.size(); ++i) {
            const float frame[3] = {left[i], right[i], key ? (*key)[i] : 0.0f};
            if (std::fwrite(frame, sizeof frame, 1, file_) != 1) drop();  // no room: no comparison, nothing else
        }
        frames_ += left.size();
    }
    std::uint64_t frames() const { return frames_; }
    bool rewind() { return file_ && std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
    bool read(std::size_t n, std::vector<float>& left, std::vector<float>& right, std::vector<float>* key) {
        left.resize(n);
        right.resize(n);
        if (key) key->resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            float frame[3];
            if (!file_ || std::fread(frame, sizeof frame, 1, file_) != 1) return false;
            left[i] = frame[0];
            right[i] = frame[1];
            if (key) (*key)[i] = frame[2];
        }
        return true;
    }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::uint64_t frames_ = 0;
};

int cmd_process(int argc, char** argv) {
    ProcessArgs a;
    const std::string path = argv[2], in_path = argv[4], out_path = argv[5];
    a.plugin = argv[3];
    host::RenderOptions& options = a.options;
    for (int i = 6; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--print-events") {
            a.print_events = true;
            continue;
        }
        if (opt == "--tail") {
            a.tail = true;
            continue;
        }
        static constexpr const char* kWithValue[] = {"--rate", "--block", "--random-blocks", "--param", "--note-on",
                                                     "--note-off", "--load-state", "--load-state-at", "--save-state",
                                                     "--sidechain", "--render", "--into", "--tail-max"};
        if (std::find_if(std::begin(kWithValue), std::end(kWithValue), [&](const char* o) { return opt == o; }) ==
            std::end(kWithValue)) {
            return misuse("process has no option '" + opt + "'");
        }
        if (i + 1 >= argc) return misuse(opt + " needs a value");
        const std::string arg = argv[++i];
        std::string text;
        std::uint64_t frame = 0;
        std::string why;
        // A file option's value names a file: an empty one would be the option not given.
        if (arg.empty() && (opt == "--load-state" || opt == "--save-state" || opt == "--sidechain")) {
            return misuse(opt + ": '' is not a value it takes: a file");
        }
        if (opt == "--rate") {
            if (!option_rate(opt, arg, a.rate, why)) return misuse(why);
        } else if (opt == "--block") {
            const std::optional<std::uint64_t> b = core::whole_number(arg, kMaxBlock);
            if (!b || *b < 1) return misuse("--block: give a block size, a whole number from 1 to " + std::to_string(kMaxBlock));
            options.block = std::uint32_t(*b);
        } else if (opt == "--random-blocks") {
            const std::optional<std::uint64_t> seed = core::whole_number(arg, UINT32_MAX);
            if (!seed) return misuse("--random-blocks: give a seed, a whole number from 0 to 4294967295");
            options.random_blocks = true;
            options.seed = std::uint32_t(*seed);
        } else if (opt == "--param") {
            const auto eq = arg.find('=');
            host::ScriptEvent e;
            if (eq == std::string::npos || !split_at(arg.substr(eq + 1), text, frame)) {
                return misuse("--param: write KEY=VALUE@FRAME");
            }
            // A plain number is sent as it is; any other text is what the plug-in's parameter box makes of it.
            if (const std::optional<double> v = core::decimal_number(text)) e.value = *v;
            else a.param_texts.emplace_back(a.script.size(), text);
            e.key = arg.substr(0, eq);
            e.frame = frame;
            a.script.push_back(e);
            a.given.push_back(opt + " " + arg);
        } else if (opt == "--note-on" || opt == "--note-off") {
            host::ScriptEvent e;
            e.kind = opt == "--note-on" ? host::ScriptEvent::Kind::note_on : host::ScriptEvent::Kind::note_off;
            if (!split_at(arg, text, frame)) return misuse(opt + ": write KEY:VELOCITY@FRAME");
            const auto colon = text.find(':');
            // A key from 0 to 127, or -1 for every key (CLAP's wildcard).
            const std::optional<std::int64_t> key = core::signed_whole_number(text.substr(0, colon), -1, 127);
            if (!key) {
                return misuse(opt + ": '" + text.substr(0, colon) + "' is not a key (a whole number from 0 to 127, or -1 "
                            "for every key); write KEY:VELOCITY@FRAME");
            }
            double vel = e.kind == host::ScriptEvent::Kind::note_on ? 1.0 : 0.0;
            if (colon != std::string::npos) {
                const std::string given = text.substr(colon + 1);
                const std::string what = opt + ": velocity '" + given + "' is not a number from 0 to 1";
                if (!option_number(opt + " velocity", given, core::UnitKind::none, vel, why, what)) return misuse(why);
                if (!(vel >= 0.0 && vel <= 1.0)) return misuse(what);
            }
            e.note = int(*key);
            e.value = vel;
            e.frame = frame;
            a.script.push_back(e);
            a.given.push_back(opt + " " + arg);
        } else if (opt == "--load-state") {
            a.load_path = arg;
        } else if (opt == "--load-state-at") {
            host::ScriptEvent e;
            e.kind = host::ScriptEvent::Kind::load_state;
            if (!split_at(arg, text, frame)) return misuse("--load-state-at: write FILE@FRAME");
            // Read here, as it is given: checked first, as every file the command line names is.
            if (const host::FileRefusal r = host::refused_files({{opt, text, host::Use::read, true}})) {
                return refused_file(r);
            }
            if (!host::read_file(text, e.state, why)) return fail(why);
            e.key = text;
            e.frame = frame;
            a.script.push_back(e);
            a.given.push_back(opt + " " + arg);
        } else if (opt == "--save-state") {
            a.save_path = arg;
        } else if (opt == "--sidechain") {
            a.sidechain_path = arg;
        } else if (opt == "--render") {
            if (arg != "offline" && arg != "realtime") return misuse("--render: give offline or realtime");
            a.offline = arg == "offline";
        } else if (opt == "--into") {
            // Empty, it would be no instrument: the note effect's own output written.
            if (arg.empty()) return misuse("--into: '' is not a value it takes: an instrument's id (e.g. synth)");
            a.into = arg;
        } else if (opt == "--tail-max") {
            const std::string what = "--tail-max: give seconds from 0 to " + std::to_string(int(kMaxTailSeconds));
            if (!option_number(opt, arg, core::UnitKind::seconds, a.tail_max, why, what)) return misuse(why);
            if (!(a.tail_max >= 0) || a.tail_max > kMaxTailSeconds) return misuse(what);
            a.tail_max_given = true;
        }
    }
    if (a.tail_max_given && !a.tail) return misuse("--tail-max is the longest tail --tail renders: give --tail too");
    // The files the command line names: an empty name, or a descriptor the tool would have opened itself, is
    // refused before any is opened.
    if (const host::FileRefusal r = host::refused_files({{"FILE.clap", path, host::Use::read, true},
                                                         {"IN.wav", in_path, host::Use::read, true},
                                                         {"OUT.wav", out_path, host::Use::write, true},
                                                         {"--sidechain", a.sidechain_path, host::Use::read},
                                                         {"--load-state", a.load_path, host::Use::read},
                                                         {"--save-state", a.save_path, host::Use::write}})) {
        return refused_file(r);
    }

    std::string error;
    // The input is read, converted, rendered and written a piece at a time: however long it is, a few pieces are
    // held. A stream (a FIFO, a pipe) at the output gets its first blocks while the rest renders.
    host::InputStream input, key;
    if (!input.open(in_path, error)) return fail(error);
    warn_if_cut_short(in_path, input.file());
    const double file_rate = input.file().sample_rate();
    const bool sidechain = !a.sidechain_path.empty();
    if (sidechain) {
        if (!key.open(a.sidechain_path, error)) return fail(error);
        warn_if_cut_short(a.sidechain_path, key.file());
        if (key.file().sample_rate() != file_rate) {
            return fail("the sidechain file's rate (" + hz(key.file().sample_rate()) + ") differs from the input's (" +
                        hz(file_rate) + ")");
        }
    }
    // Checked before anything is converted or activated: a header's rate or length is only a number in a file.
    if (a.rate <= 0) {
        if (!host::plays_rate(file_rate)) {
            return fail(in_path + " is at " + hz(file_rate) + ", not a rate the plug-ins play (" + host::rate_range() +
                        "); --rate HZ converts it to one");
        }
        a.rate = file_rate;
    }
    // The output's length: the input at the host's rate, and the longest tail asked for.
    const double host_frames = std::ceil(double(input.file().frames()) * (a.rate / file_rate)) +
                               (a.tail ? std::ceil(a.tail_max * a.rate) : 0.0);
    if (!(host_frames <= double(host::kMaxFrames))) {
        return fail("the output would be " + frames_text(host_frames) + " frames, more than a WAV file holds (" +
                    std::to_string(host::kMaxFrames) + "); give a shorter input" + (a.tail ? " or --tail-max" : ""));
    }
    // A file at another rate than the host's is converted, as a host converts a clip: its samples played at
    // the host's rate would change its pitch and length.
    const bool resampled = std::abs(a.rate - file_rate) >= 0.5;
    if (!input.convert_to(a.rate) || (sidechain && !key.convert_to(a.rate))) {
        return fail("--rate: cannot convert the input from " + hz(file_rate) + " to " + hz(a.rate) +
                    " (the rates may be at most 256 times apart)");
    }
    const std::uint64_t frames = input.frames();
    // An event is sent at its frame of the input; the tail plays none. One at or past the input's end would never
    // be sent: refused. Values and states at frame 0 are set before activation, whatever the input's length.
    for (std::size_t k = 0; k < a.script.size(); ++k) {
        const host::ScriptEvent& e = a.script[k];
        using Kind = host::ScriptEvent::Kind;
        if (e.frame < frames || (e.frame == 0 && (e.kind == Kind::param || e.kind == Kind::load_state))) continue;
        const std::string length = frames == 0 ? "it has no frames"
                                               : "it has " + std::to_string(frames) + " frames at " + hz(a.rate) +
                                                     ", 0 to " + std::to_string(frames - 1);
        return misuse(a.given[k] + ": frame " + std::to_string(e.frame) + " is past the end of the input " + in_path +
                      " (" + length + ")");
    }
    // The sidechain is fed as a non-null buffer through the options: render() and the tail read it as the flag.
    std::vector<float> tail_key;
    if (sidechain) options.sidechain = &tail_key;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    if (!a.into.empty()) {
        if (const std::string refused = host::into_refusal(*bundle, a.plugin, a.into); !refused.empty()) {
            return refused_value(refused);
        }
    }
    Pass pass;
    if (!setup_pass(*bundle, a, a.offline, pass, error)) return pass.refused_value ? refused_value(error) : fail(error);
    host::Session& session = *pass.session;

    // The state's file is made ready first: a state that cannot be written is refused before the output is touched.
    std::optional<core::PendingFile> state_file;
    if (!a.save_path.empty()) {
        state_file.emplace(a.save_path);
        if (state_file->error() != 0) {
            return fail("could not write " + a.save_path + ": " + state_file->reason(state_file->error()));
        }
    }
    // The output is written, measured and checked as it is rendered. A stream at the output gets the WAV's header,
    // which gives its length, first: the input's; with --tail the tail's length is known only once the input is
    // rendered, so a stream's header then leaves the length open (a file's is written at the end).
    host::WavWriter wav;
    if (!wav.open(out_path, a.rate, a.tail ? std::nullopt : std::optional<std::uint64_t>(frames), error)) {
        return fail(error);
    }
    host::Streams streams;
    if (!host::separate_outputs({{out_path, wav.pending()},
                                 {"--save-state " + a.save_path, state_file ? &*state_file : nullptr}},
                                streams, error)) {
        return fail(error);
    }
    std::FILE* const report = streams.report;
    host::LoudnessMeter loudness(a.rate);
    std::uint64_t written = 0;
    std::size_t non_finite = 0;  // a NaN or an infinity would reach a host's speakers or mix
    const auto emit = [&](const std::vector<float>& left, const std::vector<float>& right) {
        for (const std::vector<float>* channel : {&left, &right}) {
            for (const float v : *channel) non_finite += std::isfinite(v) ? 0 : 1;
        }
        loudness.add(left, right);
        written += std::min(left.size(), right.size());
        return wav.append(left, right);
    };

    // A realtime render plays whatever the plug-in has loaded by then: a kit, an instrument or a recording still
    // on its way plays as silence. An offline render waits for it; when one sounds earlier, the difference is
    // data that had not arrived. The input is kept aside (in a file) until the realtime output sounds, for that
    // offline render of the beginning.
    const auto margin = std::size_t(a.rate / 100);  // 10 ms
    std::optional<std::uint64_t> realtime_onset;
    std::optional<Spool> spool;
    if (!a.offline) spool.emplace();
    std::vector<float> mono;
    // The piece of input last fed, until its output is taken.
    const std::vector<float>*fed_left = nullptr, *fed_right = nullptr, *fed_side = nullptr;
    const Feed read_input = [&](std::size_t n, std::vector<float>& left, std::vector<float>& right,
                                std::vector<float>* side, std::string& why) {
        if (!input.pull(n, left, right, why)) return false;
        if (side) {
            // The sidechain file's channels mixed to mono, padded with silence past its end.
            if (!key.pull(n, *side, mono, why)) return false;
            for (std::size_t i = 0; i < n; ++i) (*side)[i] = 0.5f * ((*side)[i] + mono[i]);
        }
        fed_left = &left;
        fed_right = &right;
        fed_side = side;
        return true;
    };
    const Take write_output = [&](const std::vector<float>& left, const std::vector<float>& right) {
        if (!realtime_onset) {
            const std::size_t at = onset(left, right);
            if (at < left.size()) realtime_onset = written + at;
            // Kept while the output is silent, up to the piece it sounds in; nothing when it sounds at once.
            if (realtime_onset && *realtime_onset <= margin) spool.reset();
            else if (spool) spool->add(*fed_left, *fed_right, fed_side);
        }
        return emit(left, right);
    };
    if (!stream_pass(pass, a, sidechain, frames, read_input, write_output, error)) return fail(error);
    host::RenderResult& r = pass.result;

    // The tail is worked out once the input is rendered. A plug-in that works its tail out on its main thread
    // while a host plays in real time answers it after the host's main thread and its next audio call.
    std::optional<std::uint32_t> tail;
    std::uint64_t tail_frames = 0;
    bool tail_capped = false;
    pass.session->settle();
    if (pass.instrument) pass.instrument->settle();
    if (a.tail) {
        host::Session& writer = pass.writer();
        tail = writer.tail();
        const std::uint64_t wanted = std::uint64_t(writer.latency()) + tail.value_or(0);
        const auto cap = std::uint64_t(std::llround(a.tail_max * a.rate));
        tail_capped = (tail && *tail >= kEndlessTail) || wanted > cap;
        tail_frames = std::min(wanted, cap);
    }

    // The tail: silence after the input for as long as the plug-in says it still sounds, plus its latency,
    // rendered in pieces of whole blocks (so a fixed block size cuts it as one render would).
    if (a.tail) {
        host::Session& writer = pass.writer();
        const std::uint64_t piece = (kTailPiece + options.block - 1) / options.block * options.block;
        for (std::uint64_t done = 0; done < tail_frames;) {
            const std::vector<float> silence(std::size_t(std::min(piece, tail_frames - done)), 0.0f);
            host::RenderOptions more = options;
            more.start_frame = frames + done;
            more.sidechain = options.sidechain ? &silence : nullptr;
            const host::RenderResult t = writer.render(silence, silence, {}, more);
            if (!emit(t.left, t.right)) break;  // the write failed: finish() says why
            r.allocations += t.allocations;
            r.frees += t.frees;
            r.blocks += t.blocks;
            r.seconds += t.seconds;
            done += silence.size();
        }
    }
    // The state is written whole before the output is put in place: a state that cannot be written leaves the
    // output as it was (a stream at the output has had the WAV by then).
    if (!wav.finish(error)) return fail(error);

    std::optional<std::pair<std::uint64_t, std::uint64_t>> late_data;
    const std::uint64_t heard = std::min(realtime_onset.value_or(frames), frames);
    if (spool && heard > margin && spool->rewind()) {
        Pass probe;
        std::string ignored;
        std::optional<std::uint64_t> offline_onset;
        std::uint64_t probed = 0;
        const Feed replay = [&](std::size_t n, std::vector<float>& left, std::vector<float>& right,
                                std::vector<float>* side, std::string& why) {
            if (spool->read(n, left, right, side)) return true;
            why = "the kept input could not be read back";
            return false;
        };
        const Take look = [&](const std::vector<float>& left, const std::vector<float>& right) {
            const std::size_t at = onset(left, right);
            if (at < left.size()) offline_onset = probed + at;
            probed += left.size();
            return !offline_onset;  // no need to render on once it sounds
        };
        if (setup_pass(*bundle, a, true, probe, ignored) &&
            stream_pass(probe, a, sidechain, std::min(heard, spool->frames()), replay, look, ignored)) {
            const std::uint64_t offline_at = offline_onset.value_or(heard);
            if (offline_at + margin < heard) late_data = {{heard, offline_at}};
        }
    }
    spool.reset();

    if (!a.save_path.empty()) {
        auto bytes = session.save_state();
        if (!bytes) return fail("the plug-in did not save its state");
        const core::Status saved = core::write_file(*state_file, *bytes);
        if (!saved) return fail(saved.error());
    }
    if (!wav.place(error)) return fail(error);
    const double audio_seconds = double(written) / a.rate;
    const host::LoudnessReport loud = loudness.report();
    report_line(report, std::string("plugin: ") + session.plugin()->desc->id);
    if (resampled) std::fprintf(report, "input: resampled from %s to %s\n", hz(file_rate).c_str(), hz(a.rate).c_str());
    std::fprintf(report, "frames: %llu in %llu blocks\n", static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(r.blocks));
    std::fprintf(report, "latency: %u samples\n", session.latency());
    if (a.tail) {
        if (tail) print_tail(report, *tail);
        else std::fprintf(report, "tail: none reported\n");
        char cap[64] = "";
        if (tail_capped) std::snprintf(cap, sizeof cap, " (cut at --tail-max %g s)", a.tail_max);
        std::fprintf(report, "tail rendered: %llu frames after the input%s\n", static_cast<unsigned long long>(tail_frames), cap);
    } else if (auto t = session.tail()) {
        print_tail(report, *t);
    }
    std::fprintf(report, "audio thread: %llu allocations, %llu frees\n", static_cast<unsigned long long>(r.allocations),
                static_cast<unsigned long long>(r.frees));
    std::fprintf(report, "loudness: %.1f LUFS integrated, true peak %.1f dBTP\n", loud.integrated_lufs, loud.true_peak_dbtp);
    std::fprintf(report, "real-time factor: %.1fx\n", r.seconds > 0 ? audio_seconds / r.seconds : 0.0);
    // The input's are counted too: the plug-in is given them as they are, and what it makes of them (silence, as a
    // guard of its own) is no sign of the file's.
    std::fprintf(report, "non-finite input samples: %llu\n", static_cast<unsigned long long>(input.file().non_finite()));
    if (sidechain) {
        std::fprintf(report, "non-finite sidechain samples: %llu\n", static_cast<unsigned long long>(key.file().non_finite()));
    }
    std::fprintf(report, "non-finite output samples: %zu\n", non_finite);
    if (!a.into.empty()) report_line(report, std::string("into: ") + pass.instrument->plugin()->desc->id);
    std::size_t note_ons = 0, note_offs = 0;
    for (const host::OutEvent& e : pass.sent) {
        const std::uint8_t kind = e.status & 0xF0;
        note_ons += kind == 0x90 && e.data2 > 0;
        note_offs += kind == 0x80 || (kind == 0x90 && e.data2 == 0);
    }
    std::fprintf(report, "events out: %zu (%zu note-ons, %zu note-offs)\n", pass.sent.size(), note_ons, note_offs);
    if (a.print_events) {
        for (const host::OutEvent& e : pass.sent) {
            std::fprintf(report, "event: %llu %02x %u %u\n", static_cast<unsigned long long>(e.frame), e.status, e.data1,
                        e.data2);
        }
    }
    for (const std::string& line : session.log_lines()) report_line(report, "plugin log: " + line);
    for (const auto& [file, frame] : r.refused_states) {
        report_line(report, "warning: the plug-in refused the state in " + file + " at frame " + std::to_string(frame) +
                                " and played on as it was (its log says why)");
    }
    if (late_data) {
        std::fprintf(report, "warning: the realtime render was silent for its first %.2f s, an offline render for %.2f s: "
                    "the plug-in played before its data (a kit, an instrument, a recording) had loaded; "
                    "--render offline waits for it, as a host's export does\n",
                    double(late_data->first) / a.rate, double(late_data->second) / a.rate);
    }
    for (const auto& [file, count] : {std::pair{in_path, input.file().non_finite()},
                                      std::pair{a.sidechain_path, sidechain ? key.file().non_finite() : 0}}) {
        if (count > 0) {
            report_line(report, "warning: " + file + " holds " + std::to_string(count) +
                                    (count == 1 ? " sample that is not a finite number"
                                                : " samples that are not finite numbers") +
                                    " (NaN or infinity), which the host passed on to the plug-in");
        }
    }
    if (non_finite > 0) return fail(std::to_string(non_finite) + " output samples are not finite numbers");
    return 0;
}

// What a gui option takes, for the message that refuses a value.
const char* gui_option_takes(const std::string& opt) {
    static constexpr std::pair<const char*, const char*> kTakes[] = {
        {"--seconds", "seconds from 0 (2, \"2 s\", \"500 ms\")"},
        {"--min-ticks", "a whole number from 0 to 1000000"},
        {"--wait-state", "a text that is not empty"},
        {"--wait-max", "seconds from 0 to 3600"},
        {"--play", "on or off"},
        {"--scale", "a number from 0.25 to 4"},
        {"--size", "WxH in whole pixels, e.g. 1280x800"},
        {"--click", "X,Y@T"},
        {"--drag", "X1,Y1,X2,Y2@T"},
        {"--wheel", "X,Y,LINES@T"},
        {"--key", "NAME@T, NAME being "},
        {"--drop", "X,Y,FILE@T"},
    };
    for (const auto& [name, takes] : kTakes) {
        if (opt == name) return takes;
    }
    return "";
}

}  // namespace

int cmd_gui(int argc, char** argv) {
    const std::string path = argv[2], plugin = argv[3];
    host::GuiOptions options;
    bool wait_max_given = false;
    for (int i = 4; i < argc; ++i) {
        const std::string opt = argv[i];
        static constexpr const char* kOptions[] = {"--seconds", "--min-ticks", "--wait-state", "--wait-max", "--shot",
                                                   "--save-state", "--load-state", "--rate", "--play", "--scale",
                                                   "--size", "--click", "--drag", "--wheel", "--key", "--drop"};
        if (std::find_if(std::begin(kOptions), std::end(kOptions), [&](const char* o) { return opt == o; }) ==
            std::end(kOptions)) {
            return misuse("gui has no option '" + opt + "'");
        }
        if (i + 1 >= argc) return misuse(opt + " needs a value");
        const std::string arg = argv[++i];
        double v = 0;
        std::string why;
        const std::string what = opt + ": '" + arg + "' is not a value it takes: " + gui_option_takes(opt) +
                                 (opt == "--key" ? host::kKeyNames : "");
        const auto bad = [&] { return misuse(what); };
        // A file option's value names a file: an empty one would be the option not given.
        if (arg.empty() && (opt == "--shot" || opt == "--save-state" || opt == "--load-state")) {
            return misuse(opt + ": '' is not a value it takes: a file");
        }
        if (opt == "--seconds") {
            if (!option_number(opt, arg, core::UnitKind::seconds, v, why, what)) return misuse(why);
            if (!(v >= 0)) return bad();
            options.seconds = v;
        } else if (opt == "--min-ticks") {
            const std::optional<std::uint64_t> ticks = core::whole_number(arg, 1'000'000);
            if (!ticks) return bad();
            options.min_ticks = *ticks;
        } else if (opt == "--wait-state") {
            if (arg.empty()) return bad();
            options.wait_state = arg;
        } else if (opt == "--wait-max") {
            if (!option_number(opt, arg, core::UnitKind::seconds, v, why, what)) return misuse(why);
            if (!(v >= 0 && v <= host::kLongestWaitMax)) return bad();
            options.wait_max = v;
            wait_max_given = true;
        } else if (opt == "--shot") {
            options.shot = arg;
        } else if (opt == "--save-state") {
            options.save_state = arg;
        } else if (opt == "--load-state") {
            options.load_state = arg;
        } else if (opt == "--rate") {
            if (!option_rate(opt, arg, v, why)) return misuse(why);
            options.rate = v;
        } else if (opt == "--play") {
            if (arg != "on" && arg != "off") return bad();
            options.play = arg == "on";
        } else if (opt == "--scale") {
            if (!option_number(opt, arg, core::UnitKind::none, v, why, what)) return misuse(why);
            if (!(v >= host::kMinScale && v <= host::kMaxScale)) return bad();
            options.scale = v;
        } else if (opt == "--size") {
            const std::size_t x = arg.find('x');
            if (x == std::string::npos) return bad();
            const auto w = core::whole_number(std::string_view(arg).substr(0, x), UINT32_MAX);
            const auto h = core::whole_number(std::string_view(arg).substr(x + 1), UINT32_MAX);
            if (!w || !h) return bad();
            options.size = {{unsigned(*w), unsigned(*h)}};
        } else {
            using K = host::GuiAction::Kind;
            const K kind = opt == "--click" ? K::click
                           : opt == "--drag" ? K::drag
                           : opt == "--wheel" ? K::wheel
                           : opt == "--drop"  ? K::drop
                                              : K::key;
            auto action = host::parse_gui_action(kind, arg);
            if (!action || (kind == K::key && !host::known_key_name(action->key))) return bad();
            action->given = opt + " " + arg;
            options.actions.push_back(*action);
        }
    }
    if (wait_max_given && !options.wait_state) {
        return misuse("--wait-max is the longest --wait-state waits: give --wait-state too");
    }
    if (options.play && !options.rate) {
        return misuse("--play on plays the plug-in at --rate, which activates it: give --rate too");
    }
    // An editor that closes by itself waits for its scripted input at most kRestWaitSeconds past --seconds: input
    // timed later could never be sent.
    if (options.seconds || options.wait_state) {
        const double end = options.seconds.value_or(0.0) + host::kRestWaitSeconds;
        for (const host::GuiAction& a : options.actions) {
            if (a.at <= end) continue;
            char text[200];
            if (options.seconds) {
                std::snprintf(text, sizeof text, ": %g s is past the run's end: --seconds %g closes the editor, "
                              "after waiting %g s at most for scripted input still to come", a.at, *options.seconds,
                              host::kRestWaitSeconds);
            } else {
                std::snprintf(text, sizeof text, ": %g s is past the run's end: the editor waits %g s at most for "
                              "scripted input, then for --wait-state's text", a.at, host::kRestWaitSeconds);
            }
            return misuse(a.given + text);
        }
    }
    const std::string shot = options.shot.value_or(""), state = options.save_state.value_or("");
    if (const host::FileRefusal r =
            host::refused_files({{"FILE.clap", path, host::Use::read, true},
                                 {"--shot", shot, host::Use::write},
                                 {"--save-state", state, host::Use::write},
                                 {"--load-state", options.load_state.value_or(""), host::Use::read}})) {
        return refused_file(r);
    }
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) return fail(error);
    // The picture's and the state's files are made before the editor opens: one that cannot be written, or two
    // outputs that would go into one file, are refused before anything runs.
    std::optional<core::PendingFile> shot_file, state_file;
    if (options.shot) {
        shot_file.emplace(shot);
        if (shot_file->error() != 0) return fail("cannot write " + shot + ": " + shot_file->reason(shot_file->error()));
        options.shot_file = &*shot_file;
    }
    if (options.save_state) {
        state_file.emplace(state);
        if (state_file->error() != 0) {
            return fail("could not write " + state + ": " + state_file->reason(state_file->error()));
        }
        options.state_file = &*state_file;
    }
    host::Streams streams;
    if (!host::separate_outputs({{"--shot " + shot, options.shot_file}, {"--save-state " + state, options.state_file}},
                                streams, error)) {
        return fail(error);
    }
    host::GuiReport report;
    if (!host::run_gui(*bundle, plugin, options, report, error)) return fail(error);
    std::FILE* const out = streams.report;
    std::fprintf(out, "editor: %ux%u pixels\nopen: %.2f s\nticks: %llu (%.1f per second)\n", report.width, report.height,
                report.seconds, static_cast<unsigned long long>(report.ticks),
                report.seconds > 0 ? double(report.ticks) / report.seconds : 0.0);
    if (!report.tick_ms.empty()) {
        std::vector<double> ms = report.tick_ms;
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double m : ms) sum += m;
        std::fprintf(out, "timer callback: mean %.3f ms, 95%% under %.3f ms, max %.3f ms\n", sum / double(ms.size()),
                    ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
    }
    std::fprintf(out, "cpu: %.2f s (%.1f %% of a core)\n", report.cpu_seconds,
                report.seconds > 0 ? 100.0 * report.cpu_seconds / report.seconds : 0.0);
    if (report.later_seconds > 0)
        std::fprintf(out, "cpu from 2 s after the first frame: %.2f s in %.2f s (%.1f %% of a core)\n", report.later_cpu_seconds,
                    report.later_seconds, 100.0 * report.later_cpu_seconds / report.later_seconds);
    if (options.shot) report_line(out, "shot: " + *options.shot);
    for (const std::string& line : report.log_lines) report_line(out, "plugin log: " + line);
    return 0;
}

int main(int argc, char** argv) {
    if (!host::hold_standard_streams()) return 1;
    host::write_past_size_limit_fails();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "list") return argc == 3 ? cmd_list(argv[2]) : misuse("list takes one argument: FILE.clap");
    if (cmd == "process") {
        return argc >= 6 ? cmd_process(argc, argv)
                         : misuse("process needs FILE.clap PLUGIN IN.wav OUT.wav, then its options");
    }
    if (cmd == "gui") return argc >= 4 ? cmd_gui(argc, argv) : misuse("gui needs FILE.clap PLUGIN, then its options");
    return misuse("there is no command '" + cmd + "': list, process or gui");
}
