// X11 input in the toolkit's terms, drag data and the file dialog's child process: no display needed.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>
#include <imgui.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "panels/host/file_dialog.h"
#include "gui/x11_keys.h"
#include "gui/xdnd.h"

namespace {

using gui::kNamedKeyBase;

// Letters and digits are expected as their ASCII code, in upper case whichever case the keysym
// has, so XK_a gives 'A'. Named keys sit above kNamedKeyBase. X reports Shift+Tab as
// XK_ISO_Left_Tab, so it has to give the same key as XK_Tab or going backwards with Tab would be
// lost.
TEST(X11Input, KeysymsMapToToolkitKeys) {
    struct Case {
        unsigned long keysym;
        // Empty where the keysym has no toolkit key: F1, Shift on its own and é.
        std::optional<gui::Key> key;
    };
    for (const Case& k : std::vector<Case>{{XK_Return, kNamedKeyBase + ImGuiKey_Enter},
                                           {XK_KP_Enter, kNamedKeyBase + ImGuiKey_KeyPadEnter},
                                           {XK_Tab, kNamedKeyBase + ImGuiKey_Tab},
                                           {XK_ISO_Left_Tab, kNamedKeyBase + ImGuiKey_Tab},
                                           {XK_BackSpace, kNamedKeyBase + ImGuiKey_Backspace},
                                           {XK_Escape, kNamedKeyBase + ImGuiKey_Escape},
                                           {XK_Home, kNamedKeyBase + ImGuiKey_Home},
                                           {XK_Delete, kNamedKeyBase + ImGuiKey_Delete},
                                           {XK_End, kNamedKeyBase + ImGuiKey_End},
                                           {XK_Left, kNamedKeyBase + ImGuiKey_LeftArrow},
                                           {XK_Right, kNamedKeyBase + ImGuiKey_RightArrow},
                                           {XK_Down, kNamedKeyBase + ImGuiKey_DownArrow},
                                           {XK_Up, kNamedKeyBase + ImGuiKey_UpArrow},
                                           {XK_a, 'A'},
                                           {XK_Z, 'Z'},
                                           {XK_7, '7'},
                                           {XK_F1, std::nullopt},
                                           {XK_Shift_L, std::nullopt},
                                           {XK_eacute, std::nullopt}})
        EXPECT_EQ(gui::x11::key_of(k.keysym), k.key) << std::hex << k.keysym;
}

// A keysym from 0x01000000 up carries its Unicode code point in the low bits: 0x010020AC is
// U+20AC, which comes out as the three UTF-8 bytes E2 82 AC. The same rule turns 0x0100F700 and
// 0x0100009B into U+F700 and U+009B, which have to be filtered out after decoding.
TEST(X11Input, TypedTextLeavesOutControlAndFunctionKeys) {
    struct Case {
        unsigned long keysym;
        // UTF-8; an empty string means the key types nothing.
        const char* text;
    };
    for (const Case& k : std::vector<Case>{{XK_a, "a"},
                                           {XK_A, "A"},
                                           {XK_space, " "},
                                           {XK_eacute, "\xC3\xA9"},
                                           {0x010020AC, "\xE2\x82\xAC"},  // a Unicode keysym: the euro sign
                                           {XK_KP_5, "5"},
                                           {XK_Return, ""},
                                           {XK_Tab, ""},
                                           {XK_Left, ""},
                                           {XK_BackSpace, ""},
                                           {0x0100F700, ""},  // a private-use function-key character
                                           {0x0100009B, ""}})  // a C1 control
        EXPECT_EQ(gui::x11::text_of(k.keysym), k.text) << std::hex << k.keysym;
}

TEST(X11Input, ModifierMasks) {
    // The four flags stand for Shift, Control, Mod1 and Mod4, in that order.
    EXPECT_EQ(gui::x11::modifiers_of(ShiftMask | Mod4Mask), (gui::Modifiers{true, false, false, true}));
    // X keeps pointer buttons in the same state word, so a held Button1 must not show up as a
    // modifier.
    EXPECT_EQ(gui::x11::modifiers_of(ControlMask | Mod1Mask | Button1Mask), (gui::Modifiers{false, true, true, false}));
}

// X puts the modifiers from just before the event into a key event's state, so the key's own press
// or release has to be applied on top. Pressing Shift arrives with state 0 and must give Shift;
// releasing Super with Control and Mod4 set must leave Control alone.
TEST(X11Input, ModifierKeysGiveTheStateAfterThem) {
    struct Case {
        unsigned long keysym;
        unsigned int state;
        bool pressed;
        // Empty for a key that is no modifier, even with Shift held, as XK_a shows.
        std::optional<gui::Modifiers> after;
    };
    for (const Case& k : std::vector<Case>{{XK_Shift_L, 0, true, gui::Modifiers{true, false, false, false}},
                                           {XK_Shift_R, ShiftMask, false, gui::Modifiers{}},
                                           {XK_Control_R, ShiftMask, true, gui::Modifiers{true, true, false, false}},
                                           {XK_Alt_L, 0, true, gui::Modifiers{false, false, true, false}},
                                           {XK_Super_L, ControlMask | Mod4Mask, false, gui::Modifiers{false, true, false, false}},
                                           {XK_a, ShiftMask, true, std::nullopt}})
        EXPECT_EQ(gui::x11::modifiers_after(k.keysym, k.state, k.pressed), k.after) << std::hex << k.keysym;
}

// Each line of the list stands alone: a comment, another scheme, a foreign host or a broken escape
// drops that line and the rest still count. In the list with bad%zz, nul%00 and ok%C3%A9 just the
// last survives, decoded to the UTF-8 bytes of é. A decoded zero byte is refused because it would
// cut the path short as a C string.
TEST(XdndData, UriListsGiveLocalPercentDecodedPaths) {
    struct Case {
        const char* list;
        std::vector<std::string> paths;
    };
    for (const Case& k : std::vector<Case>{
             {"file:///tmp/a%20b.wav\r\nfile:///tmp/c.flac\r\n", {"/tmp/a b.wav", "/tmp/c.flac"}},
             {"file://localhost/home/x.nam\n", {"/home/x.nam"}},
             {"# comment\r\nfile:///only\r\n", {"/only"}},
             {"file://otherhost/x.wav\r\nhttp://example.com/x.wav\r\nsmb://a/b", {}},
             {"file:///bad%2", {}},
             {"file:///bad%zz\r\nfile:///nul%00\r\nfile:///ok%C3%A9", {"/ok\xC3\xA9"}},
             {"file:///last-line-without-break", {"/last-line-without-break"}},
             {"", {}}})
        EXPECT_EQ(gui::local_paths(k.list), k.paths) << k.list;
}

// A folder put first on PATH with stand-ins for the dialog programs.
class FakeDialogs {
public:
    FakeDialogs() : dir_(std::filesystem::temp_directory_path() / ("korvane-dialogs-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
        // Copied before setenv, which may invalidate the pointer getenv gave; a missing PATH is
        // held as an empty string, since a std::string can't be built from null.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", dir_.c_str(), 1);  // nothing else: neither real program can be found
    }
    ~FakeDialogs() {
        setenv("PATH", old_path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    // Writing a name again replaces the earlier script. Scripts must use shell built-ins or
    // absolute paths such as /bin/echo, because PATH holds nothing but this folder.
    void program(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before it can be started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string old_path_;
};

// poll() answers in two layers: the outer optional is empty while the dialog runs, the inner one
// when it ended without a choice. The wait is 3000 turns of 10 ms, about 30 seconds; a timeout
// records a failure, so it can't pass for a cancelled dialog.
std::optional<std::string> wait_answer(panels::host::FileDialog& d) {
    for (int i = 0; i < 3000; ++i) {
        if (auto a = d.poll()) return *a;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the dialog never answered";
    return std::nullopt;
}

TEST(FileDialog, RunsZenityElseKdialogAndReadsTheirAnswer) {
    FakeDialogs fake;
    // Neither program: nothing starts.
    EXPECT_FALSE(panels::host::FileDialog::start("Open", "Captures", {"nam"}));

    // kdialog alone; the arguments it got come back as its answer.
    fake.program("kdialog", "/bin/echo \"$@\"");
    auto d = panels::host::FileDialog::start("Open capture", "Captures", {"nam", "json"});
    ASSERT_TRUE(d);
    // echo joins the arguments with spaces and ends with a line break, which the answer must not
    // contain.
    EXPECT_EQ(wait_answer(*d), "--title Open capture --getopenfilename . *.nam *.json|Captures");

    fake.program("zenity", "/bin/echo \"$@\"");
    auto z = panels::host::FileDialog::start("Open capture", "Captures", {"nam", "json"});
    ASSERT_TRUE(z);
    EXPECT_EQ(wait_answer(*z), "--file-selection --title=Open capture --file-filter=Captures | *.nam *.json");

    struct Case {
        const char* body;
        std::optional<std::string> answer;
    };
    // The exit code outranks the output: the script that prints /tmp/x and exits with 5 still
    // gives no answer.
    for (const Case& k : std::vector<Case>{{"echo '/tmp/my amp.nam'", "/tmp/my amp.nam"},
                                           {"exit 1", std::nullopt},          // cancelled
                                           {"echo /tmp/x; exit 5", std::nullopt},  // failed
                                           {"exit 0", std::nullopt}}) {         // nothing chosen
        SCOPED_TRACE(k.body);
        fake.program("zenity", k.body);
        auto run = panels::host::FileDialog::start("t", "f", {});
        ASSERT_TRUE(run);
        EXPECT_EQ(wait_answer(*run), k.answer);
    }
}

TEST(FileDialog, ADialogStillOpenIsClosedWhenItsOwnerGoes) {
    FakeDialogs fake;
    // Written after the script has set its TERM trap; closing the dialog sooner could kill the
    // shell before it can leave its note.
    const std::string ready = (fake.dir() / "ready").string();
    const std::string closed = (fake.dir() / "closed").string();
    // A stand-in that stays open for a minute unless it is told to close, and notes that it was told.
    fake.program("zenity", "trap 'kill $!; echo > \"" + closed + "\"; exit 0' TERM\n/bin/sleep 60 &\necho > \"" +
                               ready + "\"\nwait");
    {
        auto d = panels::host::FileDialog::start("t", "f", {});
        ASSERT_TRUE(d);
        // The script is still running, so there must be no answer yet, not even an empty one.
        EXPECT_FALSE(d->poll());
        for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(ready)) << "the stand-in never started";
    }
    // Checked once, without waiting: the dialog's destructor has to signal the child and also wait
    // for its end, or the note might not be there yet. The script sleeps in the background and
    // sits in wait because a shell runs a trap at once there, but would put it off until a
    // foreground sleep ended.
    EXPECT_TRUE(std::filesystem::exists(closed));
}

}  // namespace
