// The window layer's own behaviour, the same on every system; the windows
// themselves come from the system's WindowSystem.
#include "Forms.h"

#include "ProgramTitle.h"
#include "WindowSystem.h"

#include <cstdlib>
#include <iostream>

using qx::forms::WindowSystem;

struct TApplication::Impl {
    explicit Impl(TExceptionText text) : exceptionText(std::move(text)) {}

    TExceptionText exceptionText;
    std::filesystem::path exeName = qx::forms::runningExecutable();
    std::string title = qx::programTitle(qx::forms::utf8Path(exeName));
    std::unique_ptr<WindowSystem> windows = qx::forms::openWindowSystem(exeName);
    bool terminated = false;
};

TApplication::TApplication(TExceptionText exceptionText)
    : impl_(std::make_unique<Impl>(std::move(exceptionText))) {}

TApplication::~TApplication() {
    // The forms' windows must go before the window system does.
    forms_.clear();
}

int TApplication::Run() {
    if (mainForm_ == nullptr) {
        return 0;
    }
    mainForm_->Show();
    if (impl_->windows == nullptr) {
        return impl_->terminated ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    impl_->windows->runMessageLoop([this] { return impl_->terminated; });
    return EXIT_SUCCESS;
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
    if (impl_->windows != nullptr) {
        impl_->windows->showErrorBox(impl_->title, text);
    } else {
        std::cerr << text << std::endl;
    }
}

void TApplication::runHandler(const TNotifyEvent& handler, TObject* sender) {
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
        impl_->window = windows->createForm(definition, [this] { Close(); });
    }
}

TForm::~TForm() = default;

void TForm::Show() {
    impl_->closed = false;
    application_.runHandler(OnShow, this);
    if (!impl_->closed && impl_->window != nullptr) {
        impl_->window->show();
    }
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
    if (owner.impl_->window != nullptr) {
        impl_->button = application.impl_->windows->createButton(
            *owner.impl_->window, definition,
            [this, &application] { application.runHandler(OnClick, this); });
    }
}

TBitBtn::~TBitBtn() = default;
