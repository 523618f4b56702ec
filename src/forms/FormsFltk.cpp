// The window layer on FLTK 1.3 (Linux), with a run without windows when no X
// display can be opened.
#include "ErrorBoxFltk.h"
#include "ErrorBoxText.h"
#include "Forms.h"
#include "ProgramTitle.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Pixmap.H>
#include <FL/x.H>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace {

#include "../res/qxinstall.xpm"

std::filesystem::path runningExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("qxinstall") : path;
}

// The X display. Opened here rather than by FLTK, which ends the process when
// it cannot open one; no display means the program runs without windows.
class DisplayConnection {
public:
    DisplayConnection() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            fl_open_display(display_);
        }
    }
    ~DisplayConnection() {
        if (display_ != nullptr) {
            fl_close_display();
        }
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    bool open() const { return display_ != nullptr; }

private:
    Display* display_;
};

// FLTK closes a window on Escape; a form closes only by its frame or by the
// program, as on Windows.
void formWindowCallback(Fl_Widget* /*window*/, void* form) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
        return;
    }
    static_cast<TForm*>(form)->Close();
}

} // namespace

struct TApplication::Impl {
    DisplayConnection display;
    std::filesystem::path exeName = runningExecutable();
    std::string title = qx::programTitle(exeName.string());
    bool terminated = false;
};

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {
    if (impl_->display.open()) {
        const Fl_Pixmap pixmap(qxinstall_xpm);
        const Fl_RGB_Image icon(&pixmap, FL_BACKGROUND_COLOR);
        Fl_Window::default_icon(&icon); // copied, so the locals may go
    }
}

TApplication::~TApplication() {
    // The forms' windows must go before the display connection does.
    forms_.clear();
}

int TApplication::Run() {
    if (mainForm_ == nullptr) {
        return 0;
    }
    mainForm_->Show();
    if (!impl_->display.open()) {
        return impl_->terminated ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    while (!impl_->terminated && Fl::first_window() != nullptr) {
        Fl::wait();
    }
    return EXIT_SUCCESS;
}

void TApplication::Terminate() {
    impl_->terminated = true;
}

bool TApplication::Terminated() const {
    return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = qx::errorBoxText(error);
    if (impl_->display.open()) {
        qx::fltk::showErrorBox(impl_->title, text);
    } else {
        std::cerr << text << std::endl;
    }
}

const std::filesystem::path& TApplication::ExeName() const {
    return impl_->exeName;
}

const std::string& TApplication::Title() const {
    return impl_->title;
}

struct TForm::Impl {
    explicit Impl(const TFormDefinition& definition)
        : window(definition.Bounds.Left, definition.Bounds.Top, definition.Bounds.Width,
                 definition.Bounds.Height),
          left(definition.Bounds.Left), top(definition.Bounds.Top) {}

    // Without a window manager there is no frame, so the outer size is the
    // client size; a window manager adds its frame around it.
    Fl_Double_Window window;
    int left;
    int top;
    // Controls take the form's font, whose height is given as a negative pixel count.
    Fl_Fontsize fontSize = 0;
    bool closed = false;
};

TForm::TForm(TApplication& application, const TFormDefinition& definition)
    : application_(application) {
    Fl_Group::current(nullptr);
    impl_ = std::make_unique<Impl>(definition);
    impl_->fontSize = std::abs(definition.FontHeight);
    Fl_Double_Window& window = impl_->window;
    window.end();
    window.copy_label(definition.Caption.c_str());
    window.xclass(definition.Name.c_str());
    window.color(FL_BACKGROUND_COLOR);
    window.labelcolor(FL_FOREGROUND_COLOR);
    // A sizeable frame whose controls keep their place, as a form's do.
    window.resizable(nullptr);
    window.size_range(100, 50);
    window.callback(formWindowCallback, this);
}

TForm::~TForm() = default;

void TForm::Show() {
    impl_->closed = false;
    if (OnShow) {
        try {
            OnShow(this);
        } catch (const std::exception& error) {
            application_.ShowException(error);
        }
    }
    if (!impl_->closed && application_.impl_->display.open()) {
        impl_->window.show();
        // FLTK pulls a framed window fully onto the screen when it maps it;
        // the definition places this one two pixels past the left edge.
        XMoveWindow(fl_display, fl_xid(&impl_->window), impl_->left, impl_->top);
    }
}

void TForm::Close() {
    impl_->closed = true;
    impl_->window.hide();
    if (application_.MainForm() == this) {
        application_.Terminate();
    }
}

struct TBitBtn::Impl {
    Impl(const TBitBtnDefinition& definition, TApplication& application)
        : button(definition.Bounds.Left, definition.Bounds.Top, definition.Bounds.Width,
                 definition.Bounds.Height),
          application(application) {}

    Fl_Button button;
    TApplication& application;
};

TBitBtn::TBitBtn(TForm& owner, const TBitBtnDefinition& definition, TNotifyEvent onClick)
    : OnClick(std::move(onClick)) {
    Fl_Group::current(nullptr);
    impl_ = std::make_unique<Impl>(definition, owner.Application());
    Fl_Button& button = impl_->button;
    button.copy_label(definition.Caption.c_str());
    // FLTK has no "MS Sans Serif"; its Helvetica at the same pixel height is
    // the nearest match on Linux.
    button.labelfont(FL_HELVETICA);
    button.labelsize(owner.impl_->fontSize);
    button.callback(
        [](Fl_Widget*, void* self) {
            auto& bitBtn = *static_cast<TBitBtn*>(self);
            try {
                if (bitBtn.OnClick) {
                    bitBtn.OnClick(&bitBtn);
                }
            } catch (const std::exception& error) {
                bitBtn.impl_->application.ShowException(error);
            }
        },
        this);
    // The button takes itself out of the window when it is destroyed first,
    // which member order guarantees (controls are members of the form class).
    owner.impl_->window.add(button);
}

TBitBtn::~TBitBtn() = default;
