// korvane-state: runs one of a plug-in's own text commands on its model, as its editor would, and writes the
// saved-state document a host would store, ready for `korvane-host process --load-state`.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "commands/catalog.h"
#include "commands/router.h"
#include "core/json_strict.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/write_file.h"
#include "dsp/factory.h"
#include "dsp/gravlok/library/set_aside.h"
#include "desc.h"
#include "host/files.h"
#include "params.h"
#include "state.h"

namespace {

constexpr const char* kUsage =
    "usage: korvane-state PLUGIN COMMAND ARGS_JSON OUT.json [--state IN.json]\n"
    "  runs COMMAND (e.g. toskel_load) with its JSON arguments on the plug-in's model, starting from its\n"
    "  defaults or from the saved state IN.json, and writes the resulting saved-state document to OUT.json\n"
    "       korvane-state PLUGIN --list\n"
    "  prints the plug-in's commands and the keys each reads (gravlok, toskel and pruv have commands)\n"
    "       korvane-state --help\n"
    "  this text\n";

// Every message quotes what it was given (a name, a path, the arguments) with its control characters escaped.
int fail(const std::string& message) {
    std::fprintf(stderr, "korvane-state: %s\n", host::printable(message).c_str());
    return 1;
}

// A mistake in the command line: named on one line, with where to read the usage.
int misuse(const std::string& message) {
    std::fprintf(stderr, "korvane-state: %s (korvane-state --help prints the usage)\n", host::printable(message).c_str());
    return 2;
}

// A value of the command line that no run could use (a file at a descriptor the tool was not started with).
int refused(const std::string& message) {
    std::fprintf(stderr, "korvane-state: %s\n", host::printable(message).c_str());
    return 2;
}

// The reply's text as printed: nlohmann escapes the C0 controls in strings; DEL and the C1 controls (U+0080 to
// U+009F, which some terminals take as escapes) get JSON's \u escapes too, so that no name in a reply reaches
// the terminal as a control character.
std::string reply_text(const nlohmann::json& reply) {
    const std::string dumped = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(dumped[i]);
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
        if (c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c == 0x7f ? 0x7fu : unsigned(next));
            out += escape;
            i += c == 0x7f ? 0 : 1;
        } else {
            out += char(c);
        }
    }
    return out;
}

// A plug-in id the bundle does not list, answered with the ids it does.
int no_plugin(const std::string& plugin) {
    std::string ids;
    for (const desc::Def& row : desc::rows()) ids += (ids.empty() ? "" : ", ") + std::string(row.id_word);
    return fail("no plug-in '" + plugin + "' in this bundle. Its plug-ins: " + ids);
}

// A pack install runs on a thread of its own: the tool stays until the kit list no longer shows it as being
// installed. The failure's text when it failed; else `notes` gets what the kits folder's rule said meanwhile (where
// the user's entry at the pack's name was moved, a copy put back).
std::optional<std::string> wait_for_install(const std::string& id, nlohmann::json& notes) {
    for (;;) {
        commands::model::Plugin probe;
        auto listed = commands::plugin_command(probe, "gravlok_kits", nlohmann::json::object());
        if (!listed || !listed->ok()) return listed ? listed->error() : "no kit list";
        bool running = false;
        for (const nlohmann::json& r : listed->value()["installing"]) {
            if (r["id"] != id) continue;
            if (r["stage"] == "failed") {
                return "installing " + id + " failed: " + (r["error"].is_string() ? r["error"].get<std::string>() : "");
            }
            running = true;
        }
        if (!running) {
            if (listed->value().contains("notes")) notes = listed->value()["notes"];
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The keys that name a file a command reads. They are held to the rule the tool's own file arguments are held to:
// a descriptor the shell did not open for the tool (/dev/fd/4) would be one the tool opened itself (its output's
// temporary file), and a standard stream it was started without is held on /dev/null.
struct FileKey {
    std::string_view command, key;
};
constexpr FileKey kFileKeys[] = {
    {"gravlok_sample_assign", "file"},
    {"pruv", "source"},
    {"toskel_load", "file"},
};

// "KEY: cannot read PATH: why" for the first file key of the command that names such a descriptor, "KEY: '' is not a
// value it takes: a file" for one that is empty; else empty.
host::FileRefusal unusable_file_key(const std::string& command, const nlohmann::json& args) {
    for (const FileKey& k : kFileKeys) {
        if (k.command != command) continue;
        const nlohmann::json* value = core::json_strict::member(args, k.key);
        if (!value || !value->is_string()) continue;
        const std::string text = value->get<std::string>();
        // An empty name names no file, as for the tool's own file arguments.
        if (text.empty()) return {std::string(k.key) + ": '' is not a value it takes: a file", true};
        // The path as the command reads it (toskel_load trims it first; ~/ is the home folder).
        for (const std::string& path : {core::shellexpand(text), core::shellexpand(core::trim(text))}) {
            if (const std::string closed = host::closed_stream(path, host::Use::read); !closed.empty()) {
                return {std::string(k.key) + ": cannot read " + text + ": " + closed};
            }
        }
    }
    return {};
}

// What a command changed outside the state it leaves (a kit or a rig saved, a pack installed): a run that then
// fails to write its output has still changed it, and says so.
std::string changed_outside(const std::string& command, const nlohmann::json& reply) {
    const auto text = [&](const char* key) {
        const nlohmann::json* v = core::json_strict::member(reply, key);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    if (command == "gravlok_kit_save") {
        return "; the kit '" + text("saved") + "' was saved before that, in " + text("path") + ", and stays there";
    }
    if (command == "toskel_save") return "; the rig '" + text("saved") + "' was saved before that, as " + text("file") + ", and stays";
    if (command == "gravlok_pack_install") return "; the pack " + text("installing") + " was installed before that, and stays";
    return {};
}

// The commands of a plug-in and their keys, one command a line and one key a line under it.
int list(const std::string& plugin) {
    const std::span<const commands::Command> family = commands::family_commands(plugin);
    if (family.empty()) return fail(plugin + " has no text commands (gravlok, toskel and pruv have)");
    for (const commands::Command& c : family) {
        std::printf("%.*s\n", int(c.name.size()), c.name.data());
        for (const commands::Key& k : c.keys) {
            std::printf("  %-14.*s %.*s\n", int(k.name.size()), k.name.data(), int(k.about.size()), k.about.data());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!host::hold_standard_streams()) return 1;
    host::write_past_size_limit_fails();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Options may stand anywhere after the plug-in; what starts with "--" and is not one is named.
    std::vector<std::string> words;
    std::string in_path;
    bool list_commands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--list") {
            list_commands = true;
        } else if (word == "--state") {
            if (i + 1 >= argc) return misuse("--state needs a file");
            in_path = argv[++i];
            if (in_path.empty()) return misuse("--state: '' is not a value it takes: a saved state's file");
        } else if (word.starts_with("--")) {
            return misuse("there is no option '" + word + "'");
        } else {
            words.push_back(word);
        }
    }
    if (list_commands) {
        if (words.size() != 1 || !in_path.empty()) return misuse("--list takes the plug-in alone: PLUGIN --list");
        if (!desc::find(std::string(desc::kIdPrefix) + words[0])) return no_plugin(words[0]);
        return list(words[0]);
    }
    if (words.size() != 4) {
        return misuse("give PLUGIN COMMAND ARGS_JSON OUT.json (" + std::to_string(words.size()) + " given)");
    }
    const std::string plugin = words[0], command = words[1], args_text = words[2], out_path = words[3];
    // An empty name, or a descriptor the tool would have opened itself: refused before anything is read or run.
    if (const host::FileRefusal r = host::refused_files(
            {{"OUT.json", out_path, host::Use::write, true}, {"--state", in_path, host::Use::read}})) {
        return r.empty_name ? misuse(r.why) : refused(r.why);
    }
    auto found = desc::find(std::string(desc::kIdPrefix) + plugin);
    if (!found) return no_plugin(plugin);
    const params::Table& table = params::table(found->first);

    auto read_args = core::json_strict::read(args_text);
    if (!read_args) return fail("the arguments are not JSON: " + args_text + " (" + read_args.error().detail + ")");
    const nlohmann::json& args = *read_args;
    const std::span<const commands::Command> family = commands::family_commands(plugin);
    const commands::Command* known = commands::find_command(family, command);
    if (!known) {
        if (family.empty()) return fail(plugin + " has no text commands (gravlok, toskel and pruv have)");
        return fail("'" + command + "' is not a command of " + plugin + ". Its commands: " +
                    commands::command_names(family) + " (korvane-state " + plugin + " --list shows their keys)");
    }
    if (!args.is_object()) return fail("the arguments are a JSON object, e.g. '{}'");
    if (const std::optional<std::string> key = commands::unknown_key(*known, args)) {
        return fail(command + " has no key '" + *key + "'. Its keys: " + commands::key_names(*known));
    }
    if (const host::FileRefusal r = unusable_file_key(command, args)) {
        return r.empty_name ? misuse(r.why) : refused(r.why + "; nothing was run and nothing written");
    }

    commands::model::Plugin model;
    model.id = "plugin";
    model.kind = plugin;
    model.name = plugin;
    for (const params::ParamDef& d : table.defs) {
        if (d.dsp_index) model.params.insert_or_assign(std::string(d.key), d.def);
    }
    std::string state_note;     // a fault in the saved state's text that leaves the rest of it in use
    dsp::ParamMap saved_extra;  // rows without a processor key (the sidechain switch) keep their saved value
    if (!in_path.empty()) {
        std::string bytes, why;
        if (!host::read_file(in_path, bytes, why)) return fail(why);
        auto doc = state::Saved::decode(bytes);
        if (!doc) return fail(in_path + ": " + doc.error());
        if (doc->plugin != found->second->id()) return fail("state is for " + doc->plugin + ", not " + found->second->id());
        for (std::size_t i = 0; i < table.defs.size(); ++i) {
            auto it = doc->params.find(table.defs[i].key);
            const double v = it == doc->params.end() ? table.defs[i].def : table.clean(i, it->second);
            (table.defs[i].dsp_index ? model.params : saved_extra).insert_or_assign(std::string(table.defs[i].key), v);
        }
        model.state = doc->state;
        // A text the plug-in cannot read is said, never answered from as if it were empty: refused when none of
        // it can be used, the rest used (and the fault told) otherwise.
        if (doc->state) {
            if (auto fault = dsp::state_fault(found->second->id_word, *doc->state)) {
                if (fault->whole) {
                    return fail(in_path + ": the state's text cannot be read (" + fault->why +
                                "): nothing was run and nothing written");
                }
                state_note = in_path + ": part of the state's text cannot be read (" + fault->why +
                             "); the rest of it is used";
            }
        }
    }

    // The output is made before the command runs (a save into the kits folder changes the folder): one that
    // cannot be written, or that would share its stream with the reply, is refused before anything is done.
    core::PendingFile out(out_path);
    if (out.error() != 0) return fail("could not write " + out_path + ": " + out.reason(out.error()));
    host::Streams streams;
    std::string shared;
    if (!host::separate_outputs({{out_path, &out}}, streams, shared)) return fail(shared);

    if (!state_note.empty()) {
        std::fprintf(streams.notes, "korvane-state: %s\n", host::printable(state_note).c_str());
        std::fflush(streams.notes);
    }
    const commands::model::Plugin at_start = model;
    // The command runs beside a watch that says when it waits on another save into the kits folder, naming each
    // lock it comes to wait on (a program that stopped holding one makes the save give up after the lock's
    // patience, which bounds all of a save's waits together).
    std::optional<commands::Reply> reply;
    std::atomic<bool> done{false};
    std::thread running([&] {
        reply = commands::plugin_command(model, command, args);
        done = true;
    });
    for (std::optional<std::filesystem::path> told; !done; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        namespace set_aside = dsp::gravlok::library::set_aside;
        if (const auto lock = set_aside::waiting_on(); lock && lock != told) {
            told = lock;
            const std::string note = "waiting for another save into the kits folder to end (" + lock->string() +
                                     " is held), at most " + set_aside::patience_text(set_aside::lock_patience()) +
                                     " in all";
            std::fprintf(streams.notes, "korvane-state: %s\n", host::printable(note).c_str());
            std::fflush(streams.notes);
        }
    }
    running.join();
    if (!reply) return fail("'" + command + "' is not answered for " + plugin);
    if (!reply->ok()) return fail(reply->error());
    // What the editor does when the reply arrives (a saved kit becomes the one played).
    commands::settle(model, command, at_start, reply->value());
    if (command == "gravlok_pack_install") {
        nlohmann::json notes = nlohmann::json::array();
        if (auto failed = wait_for_install(reply->value().value("installing", std::string()), notes)) return fail(*failed);
        if (!notes.empty()) reply->value()["notes"] = std::move(notes);
    }

    dsp::ParamMap values;
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        const params::ParamDef& d = table.defs[i];
        const dsp::ParamMap& from = d.dsp_index ? model.params : saved_extra;
        auto it = from.find(d.key);
        values.insert_or_assign(std::string(d.key), it == from.end() ? d.def : table.clean(i, it->second));
    }
    const std::string bytes = state::Saved::make(found->second->id(), std::move(values), model.state).encode();
    const core::Status written = core::write_file(out, bytes);
    if (!written) return fail(written.error() + changed_outside(command, reply->value()));
    // Texts that came from file names may hold bytes that are not UTF-8: they are written replaced, never thrown on.
    // The reply goes to standard error when the state went to standard output.
    const std::string text = reply_text(reply->value()) + "\n";
    std::fputs(text.c_str(), streams.report);
    return 0;
}
