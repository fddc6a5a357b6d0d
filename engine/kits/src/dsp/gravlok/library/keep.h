// The kits folder's one rule: nothing the user made is lost. No operation of the library (pack install and
// update, the recovery of kits that an install set aside, the scan) deletes or writes over an entry it did not
// make, or the only copy of a kit. What stands in an install's way and is not an unchanged kit of ours is moved
// to a visible name beside it ("{name} (kept)", "{name} (kept 2)", ...) and said; an entry that cannot be opened
// is unknown, and nothing is done about it but saying so. Everything said reaches the host's log of a live drum
// sampler and the reply of the command during which it was said. Blocking file I/O on the caller's thread, never
// the audio thread; renames go through set_aside::move. Depends on core (results), the processor records' log
// interface and library/set_aside.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dsp {
class HostLog;
}

namespace dsp::gravlok::library::keep {

// The installer's record in each kit it installs: every folder and file of the kit with the size and change
// time each had when it was written. A kit whose tree still matches it (files the user deleted aside) is ours.
inline constexpr std::string_view kMarker = ".korvane-installed";

// What stands at a name in the open kits folder `root`. `error` is the errno of an entry that cannot be looked
// into (unknown).
enum class Stands { nothing, kit, other, unknown };
struct Look {
    Stands stands = Stands::nothing;
    int error = 0;
};
// [caller's thread] A kit is a folder, not a link, holding a regular file kit.json (not a link). A failure to
// open the entry or to look for its kit.json, other than its absence or its being no folder, is unknown.
Look look(int root, const std::string& name);

// [caller's thread] Writes the marker into the open folder `kit` (a tree of plain folders and files, proven so
// by the caller): 0, or an errno.
int mark(int kit);

// [caller's thread] Whether `name` in `root` is a kit that an install made and that nobody changed since: its
// marker reads, and every folder and file below it is listed there with its size and change time.
bool ours(int root, const std::string& name);

// [caller's thread] Whether every file below `copy` (and every link, as a link) is found, byte for byte, at the
// same place below `kit`: the copy holds nothing found nowhere else. False for anything that cannot be read.
bool duplicate(int root, const std::string& copy, const std::string& kit);

// [caller's thread] Whether `name` is a folder (not a link) whose tree holds folders only: removing it loses
// nothing.
bool empty_tree(int root, const std::string& name);

// [caller's thread] Moves `name` to the first free visible name "{folder} (kept)", "{folder} (kept 2)", ...
// (never replacing anything there) and says so with `why`. The new name, or the errno of the failure.
core::Result<std::string> keep_aside(int root, const std::filesystem::path& kits, const std::string& name,
                                     const std::string& folder, std::string_view why);

// [caller's thread] Removes the tree at `name` below `root` without following links; what it cannot remove stays.
void remove_tree(int root, const std::string& name);

// [under the folder's lock] The copies of the kit at `folder` that installs and user-kit saves set aside and
// never put back (their process is gone, or an install kept the copy after a failed move), the new kits of saves
// whose process is gone, the names an earlier version's save left (".replaced-{folder}", ".saving-{folder}"), and
// the entries an earlier version hid at ".not-a-kit-{folder}-...". Copies of empty folders only are removed, and
// so are a dead save's new kits that never got their document (the save wrote all of them). When nothing (or a
// tree of empty folders) stands at the name, the newest copy (by when it was set aside; a kit before anything
// else) goes back; every other copy is removed only when a kit stands at the name that holds all its files byte
// for byte, else it is kept under a visible name and said. When the name's entry cannot be opened, nothing moves
// and that is said. `root` is the open folder `kits` (the kits folder, or its "user" folder).
void recover(int root, const std::filesystem::path& kits, const std::string& folder);

// [any thread] Says a line: to the host's log of the first live drum sampler, and to the collector of this
// thread when one is open.
void say(std::string line);

// [main thread] A drum sampler's log, told what the library says while it lives.
void log_to(const std::shared_ptr<dsp::HostLog>& log);

// Collects what is said on this thread while it lives (one command, one install).
class Collect {
public:
    Collect();
    ~Collect();
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    friend void say(std::string line);
    std::vector<std::string> lines_;
    Collect* outer_;
};

// [tests] Called before every rename within the kits folder, with the old and the new name. It may throw to
// stand for the process ending there (a crash between two renames). Empty: never called.
using RenameSeam = std::function<void(const std::string& from, const std::string& to)>;
void set_rename_seam(RenameSeam seam);
void rename_seam(const std::string& from, const std::string& to);

// [tests] An errno that opening the entry `name` of the kits folder fails with, or 0 (root is not stopped by
// permissions). Empty: never called.
using OpenSeam = std::function<int(const std::string& name)>;
void set_open_seam(OpenSeam seam);

}  // namespace dsp::gravlok::library::keep
