// The window layer on plain Win32: a registered window class for forms, the
// system BUTTON class for push buttons and MessageBoxW as the error box.
#include "ErrorBoxText.h"
#include "Forms.h"
#include "ProgramTitle.h"

#include <windows.h>

namespace {

constexpr wchar_t kFormClassName[] = L"TForm";
constexpr WORD kProgramIconId = 1; // res/qxinstall.rc

// Asks for the length first and then fills a string of exactly that size. The byte count is passed
// explicitly, so no terminator is counted: the two bytes of "é" give a length of 1. Empty text
// returns early because the system call treats a zero input length as an error.
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int inLength = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), length);
    return wide;
}

// The reverse of widen(), with the same two calls. The last two arguments have to be null for
// CP_UTF8.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int inLength = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::filesystem::path runningExecutable() {
    // Paths may exceed MAX_PATH; grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // Zero means the call failed, so a bare file name stands in for the path.
        if (length == 0) {
            return L"qxinstall.exe";
        }
        // A name that does not fit is cut and the buffer's full size is returned, so only a
        // smaller result is complete. With 260 characters, a result of 259 is accepted, while 260
        // doubles the buffer to 520.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A window created here, destroyed with its owner object.
class WindowHandle {
public:
    WindowHandle() = default;
    ~WindowHandle() {
        if (handle_ != nullptr) {
            DestroyWindow(handle_);
        }
    }
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    HWND get() const { return handle_; }
    // Takes a window created after its owner object began to exist (a form's
    // window procedure needs the form's address while the window is created).
    void reset(HWND handle) {
        if (handle_ != nullptr) {
            DestroyWindow(handle_);
        }
        handle_ = handle;
    }

private:
    HWND handle_ = nullptr;
};

class FontHandle {
public:
    // Takes ownership of the font. Windows given it through WM_SETFONT only borrow it, so it has
    // to outlive their use of it.
    explicit FontHandle(HFONT font) : font_(font) {}
    ~FontHandle() {
        if (font_ != nullptr) {
            DeleteObject(font_);
        }
    }
    FontHandle(const FontHandle&) = delete;
    FontHandle& operator=(const FontHandle&) = delete;

    HFONT get() const { return font_; }

private:
    HFONT font_;
};

// The form window class, registered for the application's lifetime.
class WindowClass {
public:
    WindowClass(HINSTANCE instance, WNDPROC procedure) : instance_(instance) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconId));
        windowClass.hIconSm = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        // A system colour used as a class brush is passed as its index plus one.
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kFormClassName;
        // Remembered so that the destructor unregisters the class only if this object registered
        // it.
        registered_ = RegisterClassExW(&windowClass) != 0;
    }
    ~WindowClass() {
        if (registered_) {
            UnregisterClassW(kFormClassName, instance_);
        }
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

private:
    HINSTANCE instance_;
    bool registered_ = false;
};

} // namespace

struct TForm::Impl {
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

    explicit Impl(const TFormDefinition& definition)
        : font(CreateFontW(definition.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           widen(definition.FontName).c_str())) {}

    // Declared before the window, so it is destroyed after it: the window and its child buttons
    // are gone before their font is deleted.
    FontHandle font;
    WindowHandle window;
    // Cleared by Show() and set by Close(), which lets Show() notice that its own OnShow handler
    // closed the form.
    bool closed = false;
};

struct TBitBtn::Impl {
    static void click(TBitBtn& bitBtn);

    explicit Impl(TApplication& application) : application(application) {}

    // A reference, so the application has to outlive its buttons.
    TApplication& application;
    WindowHandle button;
};

// The members are initialised in the order they are declared: the title is made from exeName, and
// formClass registers with instance.
struct TApplication::Impl {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    std::filesystem::path exeName = runningExecutable();
    std::string title = qx::programTitle(narrow(exeName.wstring()));
    WindowClass formClass{instance, &TForm::Impl::windowProcedure};
    bool terminated = false;
};

LRESULT CALLBACK TForm::Impl::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    // The form's address arrives with this message and is kept in the window's user data for later
    // ones. Messages sent before it find null there and get the default handling, as does this
    // one, since creation goes on only if it is answered with TRUE.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form != nullptr) {
        switch (message) {
        // The default handling would destroy the window; returning 0 leaves it to Close(), which
        // only hides it.
        case WM_CLOSE:
            form->Close();
            return 0;
        case WM_COMMAND:
            // BN_CLICKED is 0, the same code a menu command carries, so the control handle in
            // lParam is what tells a button's click apart.
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                auto* control = reinterpret_cast<TBitBtn*>(
                    GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
                if (control != nullptr) {
                    TBitBtn::Impl::click(*control);
                    return 0;
                }
            }
            break;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TApplication::TApplication() : impl_(std::make_unique<Impl>()) {}

TApplication::~TApplication() {
    // The forms' windows go before their window class is unregistered.
    forms_.clear();
}

int TApplication::Run() {
    if (mainForm_ == nullptr) {
        return 0;
    }
    mainForm_->Show();
    MSG message;
    // GetMessageW gives 0 for the quit message and -1 for an error, and both end the loop. The
    // flag is tested first, so a main form closed during Show() ends the run without a wait.
    while (!impl_->terminated && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// The flag stops Run() before its next wait and the quit message ends a wait already begun. Later
// calls do nothing, so only one quit message is posted from here.
void TApplication::Terminate() {
    if (!impl_->terminated) {
        impl_->terminated = true;
        PostQuitMessage(0);
    }
}

bool TApplication::Terminated() const {
    return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
    // Owned by the active window when there is one; before the main form is
    // on screen there is none, and the box is made task-modal instead.
    const HWND owner = GetActiveWindow();
    MessageBoxW(owner, widen(qx::errorBoxText(error)).c_str(), widen(impl_->title).c_str(),
                MB_OK | MB_ICONSTOP | (owner == nullptr ? MB_TASKMODAL : 0));
}

const std::filesystem::path& TApplication::ExeName() const {
    return impl_->exeName;
}

const std::string& TApplication::Title() const {
    return impl_->title;
}

TForm::TForm(TApplication& application, const TFormDefinition& definition)
    : application_(application), impl_(std::make_unique<Impl>(definition)) {
    // The definition gives the outer size, which is what CreateWindowEx takes.
    const TBounds& bounds = definition.Bounds;
    // Passes this as the creation parameter, which windowProcedure() stores. Without WS_VISIBLE
    // the window stays hidden until Show().
    HWND window = CreateWindowExW(0, kFormClassName, widen(definition.Caption).c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, bounds.Left, bounds.Top,
                                  bounds.Width, bounds.Height, nullptr, nullptr,
                                  application.impl_->instance, this);
    impl_->window.reset(window);
}

TForm::~TForm() = default;

// Runs OnShow before the window appears. An error from the handler is reported in a box, and the
// form is still shown unless it was closed.
void TForm::Show() {
    impl_->closed = false;
    if (OnShow) {
        try {
            OnShow(this);
        } catch (const std::exception& error) {
            application_.ShowException(error);
        }
    }
    if (!impl_->closed) {
        ShowWindow(impl_->window.get(), SW_SHOWNORMAL);
        // Paints now instead of when the message loop next runs dry.
        UpdateWindow(impl_->window.get());
    }
}

// The window is hidden, not destroyed, so Show() can bring it back. Closing the main form also
// ends the application.
void TForm::Close() {
    impl_->closed = true;
    ShowWindow(impl_->window.get(), SW_HIDE);
    if (application_.MainForm() == this) {
        application_.Terminate();
    }
}

// Handler errors are caught here so that they do not unwind through the window procedure into the
// system code that called it.
void TBitBtn::Impl::click(TBitBtn& bitBtn) {
    try {
        if (bitBtn.OnClick) {
            bitBtn.OnClick(&bitBtn);
        }
    } catch (const std::exception& error) {
        bitBtn.impl_->application.ShowException(error);
    }
}

TBitBtn::TBitBtn(TForm& owner, const TBitBtnDefinition& definition, TNotifyEvent onClick)
    : OnClick(std::move(onClick)), impl_(std::make_unique<Impl>(owner.Application())) {
    const TBounds& bounds = definition.Bounds;
    // Child windows are created in tab order, which is creation order here.
    HWND button =
        CreateWindowExW(0, L"BUTTON", widen(definition.Caption).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, bounds.Left, bounds.Top,
                        bounds.Width, bounds.Height, owner.impl_->window.get(), nullptr,
                        owner.Application().impl_->instance, nullptr);
    // The BUTTON class has its own window procedure, so the object's address is stored after
    // creation; the form's WM_COMMAND case reads it back. The object must therefore stay at this
    // address while the button exists.
    SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(owner.impl_->font.get()), FALSE);
    impl_->button.reset(button);
}

TBitBtn::~TBitBtn() = default;
