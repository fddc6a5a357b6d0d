/*
 * Embeds an OpenGL child window in a host's window and carries input and drags between X and the
 * editor. View::make builds connection, window, context and surface in that order, then hands the
 * surface to the editor. From then on pump drains X events through handle into the editor's event
 * queue, with XDND traffic going on to client_message and selection_notify. follow_editor works
 * the other way, applying the editor's wishes for focus and cursor. The drag fields carry one drag
 * from its enter message to its leave or drop, and requests on windows that other clients may
 * destroy run under an X11ErrorTrap.
 */
#include "gui/x11_view.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/glx.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gui/x11_error_trap.h"
#include "gui/x11_keys.h"
#include "gui/xdnd.h"

namespace gui {
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

// Where the server offers GLX_MESA_copy_sub_buffer, frames are shown by copying the back buffer's changed part
// to the window rather than swapping: the back buffer keeps its pixels, so a frame redraws only what changed.
class GlxSurface final : public GlSurface {
public:
    GlxSurface(Display* dpy, Window window, GLXContext ctx) : dpy_(dpy), window_(window), ctx_(ctx) {
        const char* extensions = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
        // Without the extension copy_ stays null: each present then swaps and keeps_pixels stays
        // false, so frames are drawn whole.
        if (extensions && std::strstr(extensions, "GLX_MESA_copy_sub_buffer"))
            copy_ = reinterpret_cast<CopySubBuffer>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }
    bool make_current() override { return glXMakeCurrent(dpy_, window_, ctx_); }
    void resize(std::uint32_t width, std::uint32_t height) override {
        // Setting the same size again must not count as a resize, or it would cost a swap and a
        // whole redraw for nothing.
        if (width != width_ || height != height_) resized_ = true;
        width_ = width, height_ = height;
    }
    // The GL driver takes a window's new size only when buffers are swapped: a copy from a back buffer of the old
    // size with the new one's rectangle is refused by the X server. After a resize the first frame is swapped,
    // and the frame after it is drawn whole into the new back buffer.
    void present() override {
        // After a resize, frame 1 swaps and sets unkept_, frame 2 is copied whole here and clears
        // it, and from frame 3 on present_part can copy parts. This branch takes the whole buffer,
        // so an unkept_ buffer must have been drawn in full by now.
        if (copy_ && !resized_) {
            copy_(dpy_, window_, 0, 0, int(width_), int(height_));
            unkept_ = false;
            return;
        }
        glXSwapBuffers(dpy_, window_);
        if (resized_) unkept_ = true;
        resized_ = false;
    }
    // When this is false the caller has to draw the entire frame, because present_part then shows
    // the entire buffer.
    bool keeps_pixels() const override { return copy_ != nullptr && !resized_ && !unkept_; }
    // Here y counts down from the top, while the copy counts up from the bottom. With height_ 800,
    // a part at y 100 that is 50 high starts at 800 - 150 = 650.
    void present_part(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override {
        if (!copy_ || resized_ || unkept_) return present();
        // The copy's origin is the drawable's lower left.
        copy_(dpy_, window_, int(x), int(height_) - int(y + height), int(width), int(height));
    }

private:
    Display* dpy_;
    Window window_;
    GLXContext ctx_;
    CopySubBuffer copy_ = nullptr;
    std::uint32_t width_ = 1, height_ = 1;
    bool resized_ = false;  // the size changed since the last frame shown
    bool unkept_ = false;   // the back buffer was swapped since: it holds no picture to draw parts into
};

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using SwapIntervalMesa = int (*)(unsigned int);

}  // namespace

// The Xlib and GLX handles the destructor gives back. A null or 0 handle was never made, which
// lets the destructor clean up after a make that stopped halfway.
struct View::X {
    Display* dpy = nullptr;
    GLXContext ctx = nullptr;
    Colormap cmap = 0;
    // Filled by follow_editor on first use and keyed by font shape, so toolkit cursors with the
    // same shape share one X cursor.
    std::map<unsigned int, ::Cursor> cursors;
    Atom aware = 0, enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0, selection = 0,
         copy = 0, type_list = 0, uri_list = 0, property = 0;
};

View::View(Editor& editor) : editor_(editor) {}

// Each early return destroys the half-built view, whose destructor frees what was made so far. The
// trap is declared after the view and so goes first, while the connection it uses is still open.
core::Result<std::unique_ptr<View>> View::make(unsigned long parent, Editor& editor, std::uint32_t width,
                                               std::uint32_t height) {
    std::unique_ptr<View> view(new View(editor));
    view->x_ = std::make_unique<X>();
    X& x = *view->x_;
    x.dpy = XOpenDisplay(nullptr);
    if (!x.dpy) return core::error("surface: cannot connect to the X server");
    X11ErrorTrap trap(x.dpy);

    XWindowAttributes parent_attr{};
    if (!XGetWindowAttributes(x.dpy, parent, &parent_attr) || trap.sync())
        return core::error("surface: the host's window " + std::to_string(parent) + " does not exist");
    // Framebuffer, colormap and visual all have to come from the parent's own screen, since a
    // child window cannot live on another one.
    const int screen = XScreenNumberOfScreen(parent_attr.screen);

    static const int kConfig[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                                  GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(x.dpy, screen, kConfig, &count);
    if (!configs || count == 0) return core::error("surface: the X server offers no OpenGL framebuffer");
    // The array belongs to the caller, but the handle copied out of it stays valid after XFree.
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(x.dpy, config);
    if (!visual) return core::error("surface: the OpenGL framebuffer has no X visual");

    // The OpenGL visual may differ from the parent's. A window inheriting colormap and border from
    // a parent of another visual or depth is refused with BadMatch, so both are given explicitly.
    x.cmap = XCreateColormap(x.dpy, RootWindow(x.dpy, screen), visual->visual, AllocNone);
    XSetWindowAttributes attr{};
    attr.colormap = x.cmap;
    attr.border_pixel = 0;
    attr.background_pixel = 0;
    attr.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                      KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    // X refuses a window with a zero side, hence the minimum of 1.
    const Window window = XCreateWindow(x.dpy, parent, 0, 0, std::max<std::uint32_t>(width, 1),
                                        std::max<std::uint32_t>(height, 1), 0, visual->depth, InputOutput,
                                        visual->visual, CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attr);
    XFree(visual);
    // XCreateWindow returns an id before the server has judged the request, so only the sync shows
    // a failure. window_ is stored after that check, and from then on the destructor destroys the
    // window.
    if (!window || trap.sync()) return core::error("surface: the child window could not be made");
    view->parent_ = parent;
    view->window_ = window;
    view->width_ = std::max<std::uint32_t>(width, 1);
    view->height_ = std::max<std::uint32_t>(height, 1);

    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create) return core::error("device: the X server cannot make OpenGL 3.3 core contexts");
    static const int kContext[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                   GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    x.ctx = create(x.dpy, config, nullptr, True, kContext);
    // Context creation can fail with a null result or with an X error, so both are checked.
    if (!x.ctx || trap.sync()) return core::error("device: no OpenGL 3.3 core context");

    // XDND: the window takes drops of protocol version 5.
    const char* names[] = {"XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                           "XdndFinished", "XdndSelection", "XdndActionCopy", "XdndTypeList", "text/uri-list",
                           "KORVANE_DROP"};
    Atom atoms[12];
    // The atoms come back in the order of the names, and the assignments below rely on those
    // positions.
    XInternAtoms(x.dpy, const_cast<char**>(names), 12, False, atoms);
    x.aware = atoms[0], x.enter = atoms[1], x.position = atoms[2], x.status = atoms[3], x.leave = atoms[4];
    x.drop = atoms[5], x.finished = atoms[6], x.selection = atoms[7], x.copy = atoms[8], x.type_list = atoms[9];
    x.uri_list = atoms[10], x.property = atoms[11];
    // Xlib reads format 32 property data as an array of long, even where long has 64 bits, so a
    // 32-bit integer would be the wrong type here.
    const unsigned long version = 5;
    XChangeProperty(x.dpy, window, x.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapWindow(x.dpy, window);
    view->watch_ancestors();
    XSync(x.dpy, False);

    auto surface = std::make_unique<GlxSurface>(x.dpy, window, x.ctx);
    if (surface->make_current()) {
        // Frames come from the host's timer: waiting for the display's refresh would stall its main thread.
        if (auto swap = reinterpret_cast<SwapIntervalMesa>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
            swap(0);
    }
    if (auto attached = editor.attach(std::move(surface), width, height); !attached)
        return core::error(attached.error());
    return view;
}

// The editor lets go of its surface first, while the window and context still exist. The context
// is then unbound before it is destroyed. The trap covers a window that is already gone, as X
// destroys children along with their parent, and its block ends before the connection closes.
View::~View() {
    if (!x_ || !x_->dpy) return;
    editor_.release_surface();
    Display* dpy = x_->dpy;
    {
        X11ErrorTrap trap(dpy);
        glXMakeCurrent(dpy, None, nullptr);
        if (x_->ctx) glXDestroyContext(dpy, x_->ctx);
        for (auto& [shape, cursor] : x_->cursors) XFreeCursor(dpy, cursor);
        if (window_) XDestroyWindow(dpy, window_);
        if (x_->cmap) XFreeColormap(dpy, x_->cmap);
    }
    XCloseDisplay(dpy);
}

// Asks the server only when the cached answer has been reset, which show, watch_ancestors and the
// structure events in handle do. A failed query counts as not viewable.
bool View::viewable() {
    if (!visible_) return false;
    if (!viewable_) {
        X11ErrorTrap trap(x_->dpy);
        XWindowAttributes attr{};
        viewable_ = XGetWindowAttributes(x_->dpy, window_, &attr) && attr.map_state == IsViewable;
    }
    return *viewable_;
}

void View::watch_ancestors() {
    // The view hears its ancestors' map, unmap, reparent and destroy events on its own connection (event masks
    // are per connection: the host's own stay as they are), so it knows whether it is viewable without asking
    // the server every frame.
    X11ErrorTrap trap(x_->dpy);
    Display* dpy = x_->dpy;
    // Drops the old chain first, as a window that is no longer an ancestor would otherwise keep
    // resetting the cache and causing redraws.
    for (unsigned long w : ancestors_) XSelectInput(dpy, w, NoEventMask);
    ancestors_.clear();
    Window at = parent_;
    const Window root = DefaultRootWindow(dpy);
    // Walks up from the parent and stops below the root. For a parent inside one frame window,
    // ancestors_ becomes the parent, then the frame. The limit of 64 bounds the number of round
    // trips.
    while (at && at != root && ancestors_.size() < 64) {
        XSelectInput(dpy, at, StructureNotifyMask);
        ancestors_.push_back(at);
        Window r = 0, up = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        // A window that vanished during the walk ends it, and the ancestors found so far stay
        // watched.
        if (!XQueryTree(dpy, at, &r, &up, &children, &n)) break;
        if (children) XFree(children);
        at = up;
    }
    // An ancestor may have been mapped or unmapped before its events were selected, so the earlier
    // answer no longer counts.
    viewable_.reset();
}

int View::fd() const { return ConnectionNumber(x_->dpy); }

void View::show(bool visible) {
    X11ErrorTrap trap(x_->dpy);
    visible_ = visible;
    // The server handles one connection's requests in order, so the next viewable() query sees the
    // effect of the map or unmap sent below.
    viewable_.reset();
    if (visible) XMapWindow(x_->dpy, window_);
    else XUnmapWindow(x_->dpy, window_);
}

// Resizes only the X window. The surface learns its size separately through GlxSurface::resize,
// and the resulting ConfigureNotify makes handle ask for a redraw.
void View::set_size(std::uint32_t width, std::uint32_t height) {
    X11ErrorTrap trap(x_->dpy);
    width_ = std::max<std::uint32_t>(width, 1);
    height_ = std::max<std::uint32_t>(height, 1);
    XResizeWindow(x_->dpy, window_, width_, height_);
}

void View::pump() {
    {
        X11ErrorTrap trap(x_->dpy);
        // XPending also flushes the output buffer, so replies and selection requests queued by
        // handle go out as the loop turns.
        while (XPending(x_->dpy)) {
            XEvent ev;
            XNextEvent(x_->dpy, &ev);
            handle(&ev);
        }
    }
    // The walk waits until the queue is empty, so several reparents in one pump cost one walk. It
    // also runs after the block above has closed its trap, since watch_ancestors opens its own.
    if (rewatch_) {
        rewatch_ = false;
        watch_ancestors();
    }
}

void View::follow_editor() {
    X11ErrorTrap trap(x_->dpy);
    Display* dpy = x_->dpy;
    // Focus moves only when the editor's wish and focused_ differ, and a hidden view leaves it
    // alone. focused_ is set at once, without waiting for FocusIn, so the next call does not
    // repeat the request. A FocusOut clears it, and the focus is taken again if the editor still
    // wants the keyboard.
    if (visible_) {
        if (editor_.wants_keyboard() && !focused_) {
            XSetInputFocus(dpy, window_, RevertToParent, CurrentTime);
            focused_ = true;
        } else if (!editor_.wants_keyboard() && focused_) {
            XSetInputFocus(dpy, parent_, RevertToParent, CurrentTime);
            focused_ = false;
        }
    }
    const int shown = int(editor_.cursor());
    // cursor_shown_ starts at -2 so that the first call defines a cursor; later calls send a
    // request only when the cursor changes.
    if (shown != cursor_shown_) {
        cursor_shown_ = shown;
        const unsigned int shape = x11::cursor_shape(editor_.cursor());
        auto it = x_->cursors.find(shape);
        if (it == x_->cursors.end()) it = x_->cursors.emplace(shape, XCreateFontCursor(dpy, shape)).first;
        XDefineCursor(dpy, window_, it->second);
    }
    // Nothing here waits for a reply, so without the flush the requests could sit in Xlib's buffer
    // until the next read.
    XFlush(dpy);
}

void View::handle(void* raw) {
    XEvent& ev = *static_cast<XEvent*>(raw);
    auto& events = editor_.events();
    if (ev.type == MapNotify || ev.type == UnmapNotify || ev.type == ReparentNotify || ev.type == DestroyNotify)
        viewable_.reset();
    // For these events xany.window is the window they were selected on, which tells the view's own
    // from an ancestor's. An ancestor's ConfigureNotify is dropped here, so moving the host window
    // causes no redraw.
    if (ev.xany.window != window_ && (ev.type == MapNotify || ev.type == UnmapNotify || ev.type == ReparentNotify ||
                                      ev.type == DestroyNotify || ev.type == ConfigureNotify)) {
        // An ancestor's: a new chain of ancestors to watch after a reparent, the pixels lost after a map.
        if (ev.type == ReparentNotify) rewatch_ = true;
        if (ev.type == MapNotify) editor_.redraw();
        return;
    }
    switch (ev.type) {
        case ButtonPress:
        case ButtonRelease: {
            const bool down = ev.type == ButtonPress;
            const float px = float(ev.xbutton.x), py = float(ev.xbutton.y);
            const Modifiers mods = x11::modifiers_of(ev.xbutton.state);
            // The move goes first so that the click lands where the button event says, even if no
            // motion event came before it.
            events.push_back(InputEvent::moved(px, py));
            switch (ev.xbutton.button) {
                case Button1: events.push_back(InputEvent::press(Button::primary, down, px, py, mods)); break;
                case Button2: events.push_back(InputEvent::press(Button::middle, down, px, py, mods)); break;
                case Button3: events.push_back(InputEvent::press(Button::secondary, down, px, py, mods)); break;
                // X reports a wheel notch as a press and release of buttons 4 to 7. Only the press
                // counts: button 5 down and up gives a single wheel(0, -1).
                case 4: if (down) events.push_back(InputEvent::wheel(0, 1, mods)); break;
                case 5: if (down) events.push_back(InputEvent::wheel(0, -1, mods)); break;
                case 6: if (down) events.push_back(InputEvent::wheel(1, 0, mods)); break;
                case 7: if (down) events.push_back(InputEvent::wheel(-1, 0, mods)); break;
                default: break;
            }
            break;
        }
        case MotionNotify: events.push_back(InputEvent::moved(float(ev.xmotion.x), float(ev.xmotion.y))); break;
        case LeaveNotify: events.push_back(InputEvent::gone()); break;
        case FocusIn: focused_ = true; break;
        case FocusOut: focused_ = false; break;
        case KeyPress:
        case KeyRelease: {
            const bool down = ev.type == KeyPress;
            // Modifier keys: the toolkit hears the new state (a Ctrl-click or Shift-drag needs it).
            if (auto mods = x11::modifiers_after(XLookupKeysym(&ev.xkey, 0), ev.xkey.state, down)) {
                // Sent before the wants_keyboard test, as the mouse needs modifiers even when no
                // text field is active. With nothing else held, a Ctrl press arrives with a state
                // lacking Control, so the state alone would miss it.
                events.push_back(InputEvent::modifiers_changed(*mods));
                break;
            }
            if (!editor_.wants_keyboard()) break;
            const Modifiers mods = x11::modifiers_of(ev.xkey.state);
            // Index 0 gives the unshifted keysym, so Shift+A is still the key A, with Shift in
            // mods.
            if (auto key = x11::key_of(XLookupKeysym(&ev.xkey, 0)))
                events.push_back(InputEvent::key_event(*key, down, mods));
            // Text comes from a press only, so a release types nothing, and Ctrl or command
            // combinations stay pure key events: Ctrl+C yields the key C but no "c". XLookupString
            // applies Shift, and its keysym rather than buf supplies the text.
            if (down && !mods.ctrl && !mods.command) {
                char buf[32];
                KeySym typed = NoSymbol;
                XLookupString(&ev.xkey, buf, sizeof(buf), &typed, nullptr);
                if (std::string text = x11::text_of(typed); !text.empty()) events.push_back(InputEvent::typed(text));
            }
            break;
        }
        case Expose:
        case MapNotify:
        case ConfigureNotify: editor_.redraw(); break;  // the window's pixels may be gone
        case ClientMessage: client_message(raw); break;
        case SelectionNotify: selection_notify(raw); break;
        default: break;
    }
}

// Handles the source's side of a drag. Enter records the source and its types, each position gets
// a status reply, leave forgets the drag, and drop asks for the data, which selection_notify
// receives and answers.
void View::client_message(void* raw) {
    const XClientMessageEvent& m = static_cast<XEvent*>(raw)->xclient;
    X& x = *x_;
    if (m.message_type == x.enter) {
        drag_source_ = Window(m.data.l[0]);
        drop_pending_ = false;
        std::vector<Atom> types;
        // The message has room for three types. Bit 0 of l[1] says there are more, and the full
        // list is then read from a property on the source's window.
        if (m.data.l[1] & 1) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x.dpy, drag_source_, x.type_list, 0, 1024, False, XA_ATOM, &type, &format, &n,
                                   &after, &data) == Success && data && format == 32) {
                // Format 32 data arrives as an array of long, matching Atom, so n counts atoms and
                // not bytes.
                const auto* list = reinterpret_cast<const unsigned long*>(data);
                types.assign(list, list + n);
            }
            if (data) XFree(data);
        } else {
            for (int i = 2; i < 5; ++i)
                if (m.data.l[i]) types.push_back(Atom(m.data.l[i]));
        }
        drag_offers_files_ = false;
        for (Atom t : types) drag_offers_files_ = drag_offers_files_ || t == x.uri_list;
        editor_.hovered().clear();
        // The paths are asked for now, so the panel can show what is hovering.
        if (drag_offers_files_) XConvertSelection(x.dpy, x.selection, x.uri_list, x.property, window_, CurrentTime);
    } else if (m.message_type == x.position) {
        drag_source_ = Window(m.data.l[0]);
        // Root coordinates are packed as x in the high 16 bits and y in the low: (300 << 16) | 200
        // gives 300 and 200. They are translated below, as the toolkit works in window
        // coordinates.
        const int root_x = int((m.data.l[2] >> 16) & 0xFFFF), root_y = int(m.data.l[2] & 0xFFFF);
        if (drag_offers_files_) {
            int vx = 0, vy = 0;
            Window child = None;
            XWindowAttributes attr{};
            XGetWindowAttributes(x.dpy, window_, &attr);
            XTranslateCoordinates(x.dpy, attr.root, window_, root_x, root_y, &vx, &vy, &child);
            editor_.events().push_back(InputEvent::moved(float(vx), float(vy)));
        }
        // A refused drag is answered too, because the source waits for a status after a position.
        send_status(drag_offers_files_);
    } else if (m.message_type == x.leave) {
        editor_.hovered().clear();
        drag_offers_files_ = false;
        // With no source, selection data that arrives after the leave is ignored by
        // selection_notify.
        drag_source_ = 0;
    } else if (m.message_type == x.drop) {
        drag_source_ = Window(m.data.l[0]);
        // The source still needs a finished message for a refused drop, or it would go on waiting.
        if (!drag_offers_files_) {
            editor_.hovered().clear();
            send_finished(false);
            return;
        }
        // Marks the next selection reply as the drop's. If the reply to the enter's request is
        // still on its way, it serves as the drop's, and the second one is ignored because
        // drag_source_ is 0 by then.
        drop_pending_ = true;
        XConvertSelection(x.dpy, x.selection, x.uri_list, x.property, window_, Time(m.data.l[2]));
    }
}

void View::selection_notify(void* raw) {
    const XSelectionEvent& s = static_cast<XEvent*>(raw)->xselection;
    X& x = *x_;
    if (s.selection != x.selection) return;
    std::string list;
    // A property of None means the owner could not supply the list. It stays empty, so a pending
    // drop is reported as not accepted.
    if (s.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so up to 4 MiB are read. The True deletes the property
        // once it is read to the end, leaving it clear for the next transfer.
        if (XGetWindowProperty(x.dpy, window_, s.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                               &after, &data) == Success && data && format == 8)
            list.assign(reinterpret_cast<const char*>(data), n);
        if (data) XFree(data);
    }
    std::vector<std::string> paths = local_paths(list);
    if (!drop_pending_) {
        if (!drag_source_) return;  // the drag has left meanwhile
        // Narrows what enter promised: a list holding only web addresses has no local path, so
        // later positions are refused.
        drag_offers_files_ = !paths.empty();
        editor_.hovered() = std::move(paths);
        return;
    }
    drop_pending_ = false;
    editor_.hovered().clear();
    // Has to be taken before paths is moved into the editor.
    const bool accepted = !paths.empty();
    editor_.drop_files(std::move(paths));
    // Needs drag_source_ as the destination, so the drag is forgotten only afterwards.
    send_finished(accepted);
    drag_source_ = 0;
    drag_offers_files_ = false;
}

void View::send_status(bool accept) {
    if (!drag_source_) return;
    // Zeroing leaves l[2] and l[3] as an empty rectangle, so there is no area in which the source
    // may stop sending positions.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = x_->dpy;
    ev.xclient.window = drag_source_;
    ev.xclient.message_type = x_->status;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(window_);
    ev.xclient.data.l[1] = accept ? 3 : 2;  // bit 0 accepts; bit 1 asks for every position
    ev.xclient.data.l[4] = accept ? long(x_->copy) : long(None);
    // With an empty event mask X delivers the message to the client that created the window,
    // whatever events it selected.
    XSendEvent(x_->dpy, drag_source_, False, NoEventMask, &ev);
}

void View::send_finished(bool accepted) {
    if (!drag_source_) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = x_->dpy;
    ev.xclient.window = drag_source_;
    ev.xclient.message_type = x_->finished;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(window_);
    // Bit 0 reports success and l[2] the action performed, which is None after a refusal.
    ev.xclient.data.l[1] = accepted ? 1 : 0;
    ev.xclient.data.l[2] = accepted ? long(x_->copy) : long(None);
    XSendEvent(x_->dpy, drag_source_, False, NoEventMask, &ev);
}

}  // namespace gui
