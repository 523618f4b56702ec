// The windows on FLTK 1.3 (Linux), built as a module of its own that the
// program loads only when there is a display (FormsLinux.cpp), so a run
// without one loads no window library at all.
#include "ErrorBoxFltk.h"
#include "WindowSystem.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <cstdlib>
#include <cstring>

namespace {

#include "../res/qxinstall.xpm"

using qx::forms::ButtonWindow;
using qx::forms::FormWindow;
using qx::forms::LabelWindow;
using qx::forms::TimerHandle;

// The X display. Opened here rather than by FLTK, which ends the process when
// it cannot open one.
class DisplayConnection {
public:
    explicit DisplayConnection(Display* display) : display_(display) { fl_open_display(display_); }
    ~DisplayConnection() { fl_close_display(); }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    Display* display_;
};

class FltkForm : public FormWindow {
public:
    FltkForm(const TFormDefinition& definition, std::function<void()> onClose)
        : window_(definition.Bounds.Left, definition.Bounds.Top, definition.Bounds.Width,
                  definition.Bounds.Height),
          left_(definition.Bounds.Left), top_(definition.Bounds.Top),
          fontSize_(std::abs(definition.FontHeight)), onClose_(std::move(onClose)) {
        window_.end();
        window_.copy_label(definition.Caption.c_str());
        window_.xclass(definition.Name.c_str());
        window_.color(FL_BACKGROUND_COLOR);
        window_.labelcolor(FL_FOREGROUND_COLOR);
        // A sizeable frame whose controls keep their place, as a form's do.
        window_.resizable(nullptr);
        window_.size_range(100, 50);
        window_.callback(closeRequested, this);
    }

    void show() override {
        // Another copy of the program shows its form at the same place (two
        // started together): this one moves down and right by a caption's
        // height, so the person sees both windows, not one that waits for an
        // installer they cannot see.
        int left = left_;
        int top = top_;
        constexpr int kStep = 24;
        constexpr int kMostSteps = 16;
        for (int steps = 0; steps < kMostSteps && formShownAt(left, top); ++steps) {
            left += kStep;
            top += kStep;
        }
        window_.show();
        // FLTK pulls a framed window fully onto the screen when it maps it;
        // the definition places this one two pixels past the left edge.
        XMoveWindow(fl_display, fl_xid(&window_), left, top);
    }
    // Off the screen at once: the program may still have to wait for a check
    // to end, and a window left mapped meanwhile would stand frozen.
    void hide() override {
        window_.hide();
        XSync(fl_display, False);
    }

    Fl_Double_Window& window() { return window_; }
    // Controls take the form's font, whose height is given as a negative pixel count.
    Fl_Fontsize fontSize() const { return fontSize_; }

private:
    // Whether a mapped window of another program's form of this class sits
    // with its corner at (left, top): a top-level window, or one a window
    // manager framed.
    bool formShownAt(int left, int top) const {
        const Window root = DefaultRootWindow(fl_display);
        Window unusedRoot = 0;
        Window unusedParent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(fl_display, root, &unusedRoot, &unusedParent, &children, &count) == 0) {
            return false;
        }
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i) {
            found = isFormAt(children[i], left, top);
            Window* framed = nullptr;
            unsigned framedCount = 0;
            if (!found && XQueryTree(fl_display, children[i], &unusedRoot, &unusedParent, &framed,
                                     &framedCount) != 0) {
                for (unsigned k = 0; k < framedCount && !found; ++k) {
                    found = isFormAt(framed[k], left, top);
                }
                XFree(framed);
            }
        }
        XFree(children);
        return found;
    }

    bool isFormAt(Window window, int left, int top) const {
        XClassHint hint{};
        if (XGetClassHint(fl_display, window, &hint) == 0) {
            return false;
        }
        // FLTK names the instance by the window's class as given.
        const bool sameClass = window_.xclass() != nullptr && hint.res_name != nullptr &&
                               std::strcmp(hint.res_name, window_.xclass()) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes attributes{};
        if (!sameClass || XGetWindowAttributes(fl_display, window, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            return false;
        }
        int x = 0;
        int y = 0;
        Window unusedChild = 0;
        XTranslateCoordinates(fl_display, window, attributes.root, 0, 0, &x, &y, &unusedChild);
        return x == left && y == top;
    }

    // FLTK closes a window on Escape; a form closes only by its frame or by the
    // program, as on Windows.
    static void closeRequested(Fl_Widget* /*window*/, void* self) {
        if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
            return;
        }
        static_cast<FltkForm*>(self)->onClose_();
    }

    // Without a window manager there is no frame, so the outer size is the
    // client size; a window manager adds its frame around it.
    Fl_Double_Window window_;
    int left_;
    int top_;
    Fl_Fontsize fontSize_;
    std::function<void()> onClose_;
};

class FltkButton : public ButtonWindow {
public:
    FltkButton(FltkForm& form, const TBitBtnDefinition& definition, std::function<void()> onClick)
        : button_(definition.Bounds.Left, definition.Bounds.Top, definition.Bounds.Width,
                  definition.Bounds.Height),
          onClick_(std::move(onClick)) {
        button_.copy_label(definition.Caption.c_str());
        // FLTK has no "MS Sans Serif"; its Helvetica at the same pixel height is
        // the nearest match on Linux.
        button_.labelfont(FL_HELVETICA);
        button_.labelsize(form.fontSize());
        button_.callback([](Fl_Widget*, void* self) { static_cast<FltkButton*>(self)->onClick_(); },
                         this);
        // The form's default button: Enter presses it, as Space does when it
        // has the focus. A disabled button takes neither.
        button_.shortcut(FL_Enter);
        // The button takes itself out of the window when it is destroyed first,
        // which the forms guarantee (controls are members of the form class).
        form.window().add(button_);
    }

    void setEnabled(bool enabled) override {
        if (enabled) {
            button_.activate();
        } else {
            button_.deactivate();
        }
    }

    // FLTK keeps one focus widget for the program; it keeps it when its
    // window is next given the keyboard.
    void focus() override { Fl::focus(&button_); }

private:
    Fl_Button button_;
    std::function<void()> onClick_;
};

// A line of text drawn without FLTK's label symbols, so an "@" in an account
// name ('root'@'host') shows as it is.
class TextLine : public Fl_Widget {
public:
    TextLine(int x, int y, int w, int h, Fl_Fontsize size) : Fl_Widget(x, y, w, h), size_(size) {}

    void setText(const std::string& text) {
        if (text != text_) {
            text_ = text;
            redraw();
        }
    }

    void draw() override {
        fl_color(FL_BACKGROUND_COLOR);
        fl_rectf(x(), y(), w(), h());
        fl_font(FL_HELVETICA, size_);
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(text_.c_str(), x(), y(), w(), h(), FL_ALIGN_CENTER | FL_ALIGN_INSIDE, nullptr, 0);
    }

private:
    Fl_Fontsize size_;
    std::string text_;
};

class FltkLabel : public LabelWindow {
public:
    FltkLabel(FltkForm& form, const TLabelDefinition& definition)
        : line_(definition.Bounds.Left, definition.Bounds.Top, definition.Bounds.Width,
                definition.Bounds.Height, form.fontSize()) {
        form.window().add(line_);
    }

    void setText(const std::string& utf8) override { line_.setText(utf8); }

private:
    TextLine line_;
};

class FltkTimer : public TimerHandle {
public:
    FltkTimer(int interval, std::function<void()> onTick)
        : seconds_(interval / 1000.0), onTick_(std::move(onTick)) {
        Fl::add_timeout(seconds_, tick, this);
    }
    ~FltkTimer() override { Fl::remove_timeout(tick, this); }
    FltkTimer(const FltkTimer&) = delete;
    FltkTimer& operator=(const FltkTimer&) = delete;

private:
    static void tick(void* self) {
        auto* timer = static_cast<FltkTimer*>(self);
        Fl::repeat_timeout(timer->seconds_, tick, self);
        timer->onTick_();
    }

    double seconds_;
    std::function<void()> onTick_;
};

class FltkWindowSystem : public qx::forms::WindowSystem {
public:
    explicit FltkWindowSystem(Display* display) : display_(display) {
        // Lets other threads wake the loop (Fl::awake).
        Fl::lock();
        const Fl_Pixmap pixmap(qxinstall_xpm);
        const Fl_RGB_Image icon(&pixmap, FL_BACKGROUND_COLOR);
        Fl_Window::default_icon(&icon); // copied, so the locals may go
    }

    std::unique_ptr<FormWindow> createForm(const TFormDefinition& definition,
                                           std::function<void()> onClose) override {
        Fl_Group::current(nullptr);
        return std::make_unique<FltkForm>(definition, std::move(onClose));
    }

    std::unique_ptr<ButtonWindow> createButton(FormWindow& form,
                                               const TBitBtnDefinition& definition,
                                               std::function<void()> onClick) override {
        Fl_Group::current(nullptr);
        return std::make_unique<FltkButton>(static_cast<FltkForm&>(form), definition,
                                            std::move(onClick));
    }

    std::unique_ptr<LabelWindow> createLabel(FormWindow& form,
                                             const TLabelDefinition& definition) override {
        Fl_Group::current(nullptr);
        return std::make_unique<FltkLabel>(static_cast<FltkForm&>(form), definition);
    }

    std::unique_ptr<TimerHandle> startTimer(int interval, std::function<void()> onTick) override {
        return std::make_unique<FltkTimer>(interval, std::move(onTick));
    }

    bool showErrorBox(const std::string& caption, const std::string& text) override {
        qx::fltk::showErrorBox(caption, text, terminated_);
        return true;
    }

    void runMessageLoop(const std::function<bool()>& terminated,
                        const std::function<void()>& idle) override {
        while (true) {
            idle();
            if (terminated() || Fl::first_window() == nullptr) {
                return;
            }
            Fl::wait();
        }
    }

    // Ends an error box that is up: the main form was closed meanwhile.
    void terminate() override { terminated_ = true; }

    void wake() override { Fl::awake(static_cast<void*>(nullptr)); }

private:
    DisplayConnection display_;
    bool terminated_ = false;
};

} // namespace

// The module's one entry point: the FLTK windows on the X display, or null
// when no display can be opened.
extern "C" __attribute__((visibility("default"))) qx::forms::WindowSystem* qxOpenFltkWindows() {
    Display* display = XOpenDisplay(nullptr);
    return display == nullptr ? nullptr : new FltkWindowSystem(display);
}
