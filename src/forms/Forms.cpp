// The window layer's own behaviour, the same on every system; the windows
// themselves come from the system's WindowSystem.
#include "Forms.h"

#include "Console.h"
#include "ProgramTitle.h"
#include "WindowSystem.h"

#include <cstdlib>
#include <deque>
#include <mutex>

using qx::forms::WindowSystem;

struct TApplication::Impl {
    explicit Impl(TExceptionText text) : exceptionText(std::move(text)) {}

    TExceptionText exceptionText;
    // Members initialise in declaration order: the title and the window system are both built from
    // exeName, so it must stay above them.
    std::filesystem::path exeName = qx::forms::runningExecutable();
    std::string title = qx::programTitle(qx::forms::utf8Path(exeName));
    std::unique_ptr<WindowSystem> windows = qx::forms::openWindowSystem(exeName);
    bool terminated = false;
    int exitCode = EXIT_FAILURE;
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
};

TApplication::TApplication(TExceptionText exceptionText)
    : impl_(std::make_unique<Impl>(std::move(exceptionText))) {}

TApplication::~TApplication() {
    // The forms' windows must go before the window system does.
    forms_.clear();
}

// With no main form this returns 0, whatever exit code was set. Show runs before the loop, so a
// handler may already have terminated the application by then. Without windows nothing calls
// runQueued.
int TApplication::Run() {
    if (mainForm_ == nullptr) {
        return 0;
    }
    mainForm_->Show();
    if (impl_->windows != nullptr) {
        impl_->windows->runMessageLoop([this] { return impl_->terminated; },
                                       [this] { runQueued(); });
    }
    return impl_->exitCode;
}

void TApplication::SetExitCode(int code) {
    impl_->exitCode = code;
}

bool TApplication::HasWindows() const {
    return impl_->windows != nullptr;
}

void TApplication::Queue(std::function<void()> call) {
    {
        const std::lock_guard lock(impl_->queueMutex);
        impl_->queue.push_back(std::move(call));
    }
    // Woken after the lock is released, so the window thread need not wait for the mutex.
    if (impl_->windows != nullptr) {
        impl_->windows->wake();
    }
}

// Takes one call at a time and runs it with the mutex free, so a call may itself use Queue without
// deadlock, and what it adds runs in this same pass. The flag is checked before each one: if the
// first of three calls terminates the application, the other two stay in the queue.
void TApplication::runQueued() {
    while (!impl_->terminated) {
        std::function<void()> call;
        {
            const std::lock_guard lock(impl_->queueMutex);
            if (impl_->queue.empty()) {
                return;
            }
            call = std::move(impl_->queue.front());
            impl_->queue.pop_front();
        }
        try {
            call();
        } catch (const std::exception& error) {
            ShowException(error);
        }
    }
}

void TApplication::Terminate() {
    if (!impl_->terminated) {
        impl_->terminated = true;
        if (impl_->windows != nullptr) {
            impl_->windows->terminate();
        }
    }
}

bool TApplication::Terminated() const {
    return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = impl_->exceptionText(error);
    // A box that reports false falls back to the console as well, so the text still goes
    // somewhere.
    if (impl_->windows == nullptr || !impl_->windows->showErrorBox(impl_->title, text)) {
        qx::forms::writeLineForPerson(text);
    }
}

void TApplication::runHandler(const TNotifyEvent& handler, TObject* sender) {
    // Calling an empty std::function throws std::bad_function_call, which the catch below would
    // show as an error box.
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

const std::filesystem::path& TApplication::ExeName() const {
    return impl_->exeName;
}

const std::string& TApplication::Title() const {
    return impl_->title;
}

struct TForm::Impl {
    std::unique_ptr<qx::forms::FormWindow> window; // none without a display
    bool closed = false;
};

TForm::TForm(TApplication& application, const TFormDefinition& definition)
    : application_(application), impl_(std::make_unique<Impl>()) {
    if (WindowSystem* windows = application.impl_->windows.get()) {
        impl_->window = windows->createForm(definition, [this] { closeRequested(); });
        // While the first form is being constructed forms_ is still empty, since CreateForm adopts
        // a form after its constructor returns. With the window system dropped, Run skips the
        // loop.
        if (impl_->window == nullptr && application.forms_.empty()) {
            // The main form's window could not be made: nobody could see it
            // or press its button, so the program runs as without a display.
            application.impl_->windows.reset();
        }
    }
}

TForm::~TForm() = default;

void TForm::Show() {
    // Cleared before the handler runs, so that a Close from within OnShow sets it again and keeps
    // the window from appearing.
    impl_->closed = false;
    application_.runHandler(OnShow, this);
    if (!impl_->closed && impl_->window != nullptr) {
        impl_->window->show();
    }
}

// An exception that runHandler catches from OnClose does not stop the close.
void TForm::closeRequested() {
    application_.runHandler(OnClose, this);
    Close();
}

void TForm::Close() {
    impl_->closed = true;
    if (impl_->window != nullptr) {
        impl_->window->hide();
    }
    if (application_.MainForm() == this) {
        application_.Terminate();
    }
}

struct TBitBtn::Impl {
    std::unique_ptr<qx::forms::ButtonWindow> button; // none without a display
};

TBitBtn::TBitBtn(TForm& owner, const TBitBtnDefinition& definition, TNotifyEvent onClick)
    : OnClick(std::move(onClick)), impl_(std::make_unique<Impl>()) {
    TApplication& application = owner.Application();
    // A form window comes only from a window system, so having one means windows can be used
    // unchecked. The callback reads OnClick at each click, so a handler assigned later takes
    // effect.
    if (owner.impl_->window != nullptr) {
        impl_->button = application.impl_->windows->createButton(
            *owner.impl_->window, definition,
            [this, &application] { application.runHandler(OnClick, this); });
    }
}

TBitBtn::~TBitBtn() = default;

void TBitBtn::SetEnabled(bool enabled) {
    if (impl_->button != nullptr) {
        impl_->button->setEnabled(enabled);
    }
}

void TBitBtn::SetFocus() {
    if (impl_->button != nullptr) {
        impl_->button->focus();
    }
}

struct TLabel::Impl {
    std::unique_ptr<qx::forms::LabelWindow> label; // none without a display
};

TLabel::TLabel(TForm& owner, const TLabelDefinition& definition) : impl_(std::make_unique<Impl>()) {
    if (owner.impl_->window != nullptr) {
        impl_->label =
            owner.Application().impl_->windows->createLabel(*owner.impl_->window, definition);
    }
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(const std::string& caption) {
    // Without a label window the caption is dropped, not kept.
    if (impl_->label != nullptr) {
        impl_->label->setText(caption);
    }
}

struct TTimer::Impl {
    std::unique_ptr<qx::forms::TimerHandle> timer; // none while disabled
};

TTimer::TTimer(TApplication& application, int interval, TNotifyEvent onTimer)
    : OnTimer(std::move(onTimer)), application_(application), interval_(interval),
      impl_(std::make_unique<Impl>()) {}

TTimer::~TTimer() = default;

// Enabling a running timer leaves it alone rather than starting a second one; disabling destroys
// the handle, so the next enable starts afresh. Without windows the timer stays off.
void TTimer::SetEnabled(bool enabled) {
    WindowSystem* windows = application_.impl_->windows.get();
    if (!enabled || windows == nullptr) {
        impl_->timer.reset();
    } else if (impl_->timer == nullptr) {
        impl_->timer =
            windows->startTimer(interval_, [this] { application_.runHandler(OnTimer, this); });
    }
}
