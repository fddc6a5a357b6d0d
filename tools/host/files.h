// Whole-file reads for the command-line tools (they write with core::write_file), their standard streams, and
// where their reports go. Depends on core (file writing).
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace core {
class PendingFile;
}

namespace host {

// The longest file read_file reads: twice the largest state a plug-in takes.
constexpr std::size_t kMaxReadBytes = std::size_t(128) << 20;

// The whole file (a saved state) into `out`; false and "cannot read {path}: {the system's reason}" in `error` when
// it cannot be read (a folder is "Is a directory"), or "... it holds more than 128 MiB, ..." past kMaxReadBytes.
bool read_file(const std::string& path, std::string& out, std::string& error);

// [main thread] The first thing a tool does: a standard stream (input, output, error) that the tool was started
// without is opened on /dev/null, so that no file the tool opens takes its number (and /dev/stdout, /dev/fd/1
// never lead to it); which ones were closed, and which other descriptors were open (the shell's `3> file`), is
// kept for closed_stream. False when /dev/null cannot be opened.
bool hold_standard_streams();
// How a tool uses a file it is given: the shell's redirection that opens a descriptor for it differs (`9< FILE`
// for one read, which leaves FILE as it is; `9> FILE` for one written).
enum class Use { read, write };
// "standard output is closed" (input, error) when `path` names a standard stream the tool was started without
// (/dev/stdout, /dev/fd/1, /proc/self/fd/2, a link to one, as core::own_descriptor_of finds it); "descriptor N was
// not open when {tool} started (a shell's N< FILE opens it)" (N> FILE for a file written) when it names a
// descriptor above 2 that was not open then (/dev/fd/5 would otherwise be a file the tool itself opened, such as
// another output's temporary file); else empty.
std::string closed_stream(const std::string& path, Use use);
// A file the command line names: the argument that names it as the usage calls it ("IN.wav", "--load-state"),
// the path given, how the tool uses it, and whether it must be given (a file option left out is empty).
struct NamedFile {
    std::string_view argument;
    const std::string& path;
    Use use;
    bool required = false;
};
// Why a file the command line names cannot be used; empty `why` when every one can.
struct FileRefusal {
    std::string why;
    bool empty_name = false;  // a required file given as '': a slip in the usage, answered with where to read it
    explicit operator bool() const { return !why.empty(); }
};
// The refusal of the first of `files` no run could use, checked before anything is opened, so that nothing is read
// or written: a required one that is empty ("{argument}: '' is not a value it takes: a file"), or one that names a
// closed standard stream or a descriptor the tool was not started with ("cannot read {path}: {closed_stream's
// text}", "could not write {path}: ..."). Both are mistakes in the command line, which the tools answer with exit
// 2.
FileRefusal refused_files(std::initializer_list<NamedFile> files);

// One output of a run: how the user named it in messages ("out.wav", "--save-state s.json") and the file it is
// written through (null: not written in this run).
struct Output {
    std::string shown;
    const core::PendingFile* file = nullptr;
};

// Where a run prints. `report`: what it prints on success (korvane-host's lines, korvane-state's reply,
// korvane-riff's line). `notes`: what it says while it works (a wait, a warning).
struct Streams {
    std::FILE* report = stdout;
    std::FILE* notes = stderr;
};

// Checks, once every output is made and before anything is written, that no two of a run's outputs and its report
// go into one open file, compared by the open file each leads to (device and inode, through links, other names
// and the process's own descriptors; where neither exists yet, the same name in one folder, the folder by device
// and inode, whatever path reaches it): two outputs that do are refused.
// The report goes to standard output unless an output goes into it (/dev/stdout, `> out.wav` onto the output's
// file, `2>&1` onto /dev/stderr's), then to standard error; when outputs go into both (one open file behind both,
// or one output in each), the run is refused. Notes go to standard error, or with the report when an output goes
// there. False, and why in `error`, when refused.
bool separate_outputs(std::initializer_list<Output> outputs, Streams& streams, std::string& error);

// [any thread] A text as the tools print it: on one line, every control character escaped by core::shown_text,
// whole, so that no name, path or reason it quotes reaches the terminal as a control character or as a line of its
// own. A text put through it twice is unchanged the second time.
std::string printable(std::string_view text);
// Where a korvane-host message goes on to lines of another source below it (the plug-in's log lines under a
// refusal): none of the texts such a message quotes (arguments, paths, the plug-in's C strings) can hold a NUL.
inline constexpr char kMessageBreak = '\0';
// [any thread] A korvane-host message as printed: each of its lines (split at kMessageBreak, the ones after the
// first indented by two spaces) through printable.
std::string printable_lines(std::string_view message);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, so that the tool says so and removes its
// temporary file, rather than being ended by SIGXFSZ.
void write_past_size_limit_fails();

}  // namespace host
