// The windows on plain Win32: a registered window class for forms, the
// system BUTTON class for push buttons and MessageBoxW as the error box.
// The program is per-monitor DPI aware (its manifest says so): the forms'
// dimensions and font height are those at 96 dpi, multiplied by the scale of
// the monitor the window is on, and again whenever that scale changes.
#include "DisplayScaleWin32.h"
#include "DllSearchWin32.h"
#include "NobodyWatching.h"
#include "WindowSystem.h"

#include <cwchar>
#include <memory>
#include <optional>
#include <type_traits>
#include <windows.h>

namespace qx::forms {

namespace {

constexpr wchar_t kFormClassName[] = L"TForm";
// A message-only window of the application: its timers, and wake-ups from
// other threads.
constexpr wchar_t kApplicationClassName[] = L"TApplication";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr WORD kProgramIconId = 1; // res/qxinstall.rc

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

// Windows and fonts created here, destroyed with their owner object. A form's
// window is created after the form object began to exist (its window
// procedure needs the form's address while the window is created), so it is
// handed over with reset().
struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The form window class, registered for the application's lifetime.
class WindowClass {
public:
    WindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure)
        : instance_(instance), name_(name) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconId));
        windowClass.hIconSm = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = name;
        registered_ = RegisterClassExW(&windowClass) != 0;
    }
    ~WindowClass() {
        if (registered_) {
            UnregisterClassW(name_, instance_);
        }
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

private:
    HINSTANCE instance_;
    const wchar_t* name_;
    bool registered_ = false;
};

FontHandle createFont(const TFormDefinition& definition, UINT dpi) {
    return FontHandle(CreateFontW(scaledForDpi(definition.FontHeight, dpi), 0, 0, 0, FW_NORMAL,
                                  FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                  widen(definition.FontName).c_str()));
}

class Win32Form : public FormWindow {
public:
    Win32Form(HINSTANCE instance, const TFormDefinition& definition, std::function<void()> onClose)
        : definition_(definition), dpi_(systemDpi()), font_(createFont(definition, dpi_)),
          onClose_(std::move(onClose)) {
        // The definition gives the outer size, which is what CreateWindowEx takes.
        const TBounds& bounds = definition.Bounds;
        window_.reset(
            CreateWindowExW(0, kFormClassName, widen(definition.Caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, scaledForDpi(bounds.Left, dpi_),
                            scaledForDpi(bounds.Top, dpi_), scaledForDpi(bounds.Width, dpi_),
                            scaledForDpi(bounds.Height, dpi_), nullptr, nullptr, instance, this));
        // Placed on a monitor of another scale than the primary one.
        const UINT monitorDpi = dpiOfWindow(window_.get());
        if (monitorDpi != dpi_) {
            rescale(monitorDpi, nullptr);
        }
    }

    void show() override {
        stepAsideFromOtherCopies();
        ShowWindow(window_.get(), SW_SHOWNORMAL);
        UpdateWindow(window_.get());
    }
    void hide() override { ShowWindow(window_.get(), SW_HIDE); }

    HWND handle() const { return window_.get(); }
    HFONT font() const { return font_.get(); }
    UINT dpi() const { return dpi_; }

    // The control the keys go to whenever the form is active: a form that is
    // not a dialog box would otherwise keep the focus itself (after an error
    // box, say), where Space and Enter do nothing.
    void setFocusControl(HWND control) {
        focusControl_ = control;
        if (GetActiveWindow() == window_.get() && IsWindowEnabled(control)) {
            SetFocus(control);
        }
    }
    // The button Enter presses (the first one made); its control id.
    void setDefaultButton(int id) {
        if (defaultButton_ == 0) {
            defaultButton_ = id;
        }
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

private:
    // The window at a new scale: its outer rectangle the one Windows suggests
    // (null: the same top left corner), the buttons and the font with it.
    void rescale(UINT dpi, const RECT* suggested);

    // Another copy of the program shows its form at the same place (two
    // started together): this one moves down and right by a caption's
    // height, so the person sees both windows, not one that waits for an
    // installer they cannot see.
    void stepAsideFromOtherCopies() {
        const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
        constexpr int kMostSteps = 16;
        for (int steps = 0; steps < kMostSteps && coversAnotherForm(); ++steps) {
            RECT mine{};
            GetWindowRect(window_.get(), &mine);
            SetWindowPos(window_.get(), nullptr, mine.left + step, mine.top + step, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    bool coversAnotherForm() const {
        RECT mine{};
        GetWindowRect(window_.get(), &mine);
        HWND other = nullptr;
        while ((other = FindWindowExW(nullptr, other, kFormClassName, nullptr)) != nullptr) {
            RECT theirs{};
            if (other != window_.get() && IsWindowVisible(other) && GetWindowRect(other, &theirs) &&
                theirs.left == mine.left && theirs.top == mine.top) {
                return true;
            }
        }
        return false;
    }

    TFormDefinition definition_;
    UINT dpi_;
    FontHandle font_;
    std::function<void()> onClose_;
    HWND focusControl_ = nullptr;
    int defaultButton_ = 0;
    WindowHandle window_;
};

// A control of a form: a child window of a system class, its object in its
// user data, placed and scaled by its bounds at 96 dpi.
class Win32Control {
public:
    Win32Control(HINSTANCE instance, Win32Form& form, const wchar_t* windowClass,
                 const std::string& text, DWORD style, const TBounds& bounds, int id)
        : bounds_(bounds) {
        // Child windows are created in tab order, which is creation order here.
        const UINT dpi = form.dpi();
        window_.reset(CreateWindowExW(
            0, windowClass, widen(text).c_str(), WS_CHILD | style, scaledForDpi(bounds_.Left, dpi),
            scaledForDpi(bounds_.Top, dpi), scaledForDpi(bounds_.Width, dpi),
            scaledForDpi(bounds_.Height, dpi), form.handle(),
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr));
        SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(form.font()), FALSE);
    }
    virtual ~Win32Control() = default;
    Win32Control(const Win32Control&) = delete;
    Win32Control& operator=(const Win32Control&) = delete;

    virtual void clicked() const {}

    void rescale(UINT dpi, HFONT font) const {
        SetWindowPos(window_.get(), nullptr, scaledForDpi(bounds_.Left, dpi),
                     scaledForDpi(bounds_.Top, dpi), scaledForDpi(bounds_.Width, dpi),
                     scaledForDpi(bounds_.Height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(window_.get(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }

protected:
    HWND handle() const { return window_.get(); }

private:
    TBounds bounds_;
    WindowHandle window_;
};

// Control ids: a button's follows its tab order; a label needs none.
constexpr int kFirstButtonId = 100;
constexpr int kLabelId = -1;

class Win32Button : public ButtonWindow, public Win32Control {
public:
    // The first button of a form is its default one, drawn so, which Enter
    // presses wherever the focus is in the form.
    Win32Button(HINSTANCE instance, Win32Form& form, const TBitBtnDefinition& definition,
                std::function<void()> onClick)
        : Win32Control(instance, form, L"BUTTON", definition.Caption,
                       WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, definition.Bounds,
                       kFirstButtonId + definition.TabOrder),
          form_(form), onClick_(std::move(onClick)) {
        form.setDefaultButton(kFirstButtonId + definition.TabOrder);
    }

    // Enter reaches a disabled default button too; it takes no press.
    void clicked() const override {
        if (IsWindowEnabled(handle())) {
            onClick_();
        }
    }
    void setEnabled(bool enabled) override { EnableWindow(handle(), enabled ? TRUE : FALSE); }
    void focus() override { form_.setFocusControl(handle()); }

private:
    Win32Form& form_;
    std::function<void()> onClick_;
};

class Win32Label : public LabelWindow, public Win32Control {
public:
    Win32Label(HINSTANCE instance, Win32Form& form, const TLabelDefinition& definition)
        : Win32Control(instance, form, L"STATIC", "", WS_VISIBLE | SS_CENTER | SS_NOPREFIX,
                       definition.Bounds, kLabelId) {}

    void setText(const std::string& utf8) override {
        if (utf8 != text_) {
            text_ = utf8;
            SetWindowTextW(handle(), widen(utf8).c_str());
        }
    }

private:
    std::string text_;
};

// What EnumChildWindows hands each child of a form being rescaled.
struct ControlScale {
    UINT dpi;
    HFONT font;
};

BOOL CALLBACK rescaleControl(HWND child, LPARAM parameter) {
    // Every child of a form is a control created above, its object in its user data.
    const auto* control =
        reinterpret_cast<const Win32Control*>(GetWindowLongPtrW(child, GWLP_USERDATA));
    if (control != nullptr) {
        const auto& scale = *reinterpret_cast<const ControlScale*>(parameter);
        control->rescale(scale.dpi, scale.font);
    }
    return TRUE;
}

void Win32Form::rescale(UINT dpi, const RECT* suggested) {
    dpi_ = dpi;
    FontHandle font = createFont(definition_, dpi);
    if (suggested != nullptr) {
        SetWindowPos(window_.get(), nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        SetWindowPos(window_.get(), nullptr, 0, 0, scaledForDpi(definition_.Bounds.Width, dpi),
                     scaledForDpi(definition_.Bounds.Height, dpi),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ControlScale scale{dpi, font.get()};
    EnumChildWindows(window_.get(), &rescaleControl, reinterpret_cast<LPARAM>(&scale));
    // The buttons draw with the new font now; the old one may go.
    font_ = std::move(font);
}

LRESULT CALLBACK Win32Form::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form != nullptr) {
        switch (message) {
        case WM_DPICHANGED:
            // Moved to a monitor of another scale, or the scale was changed.
            // Windows suggests the new outer rectangle; a message sent by
            // another program cannot carry one (null), and the window then
            // keeps its corner.
            form->rescale(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            form->onClose_();
            return 0;
        case WM_SETFOCUS:
            // Activated (after an error box, say): the keys go to its control.
            if (form->focusControl_ != nullptr && IsWindowEnabled(form->focusControl_)) {
                SetFocus(form->focusControl_);
                return 0;
            }
            break;
        case DM_GETDEFID:
            // Asked by the dialog-key handling of the message loop.
            if (form->defaultButton_ != 0) {
                return MAKELRESULT(form->defaultButton_, DC_HASDEFID);
            }
            break;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                const auto* control = reinterpret_cast<const Win32Control*>(
                    GetWindowLongPtrW(reinterpret_cast<HWND>(lParam), GWLP_USERDATA));
                if (control != nullptr) {
                    control->clicked();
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

class Win32Timer : public TimerHandle {
public:
    Win32Timer(HWND window, int interval, std::function<void()> onTick)
        : window_(window), onTick_(std::move(onTick)) {
        SetTimer(window_, id(), static_cast<UINT>(interval), nullptr);
    }
    ~Win32Timer() override { KillTimer(window_, id()); }
    Win32Timer(const Win32Timer&) = delete;
    Win32Timer& operator=(const Win32Timer&) = delete;

    void tick() const { onTick_(); }

private:
    // The timer's id is its object's address: WM_TIMER hands it back.
    UINT_PTR id() const { return reinterpret_cast<UINT_PTR>(this); }

    HWND window_;
    std::function<void()> onTick_;
};

// WM_TIMER of a timer above; a killed timer leaves none in the queue.
LRESULT CALLBACK applicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        reinterpret_cast<const Win32Timer*>(wParam)->tick();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The form a window belongs to (itself or its top-level window), or null.
HWND formOf(HWND window) {
    const HWND top = window == nullptr ? nullptr : GetAncestor(window, GA_ROOT);
    wchar_t className[16] = {};
    if (top == nullptr || GetClassNameW(top, className, 16) == 0 ||
        std::wcscmp(className, kFormClassName) != 0) {
        return nullptr;
    }
    return top;
}

class Win32WindowSystem : public WindowSystem {
public:
    std::unique_ptr<FormWindow> createForm(const TFormDefinition& definition,
                                           std::function<void()> onClose) override {
        auto form = std::make_unique<Win32Form>(instance_, definition, std::move(onClose));
        return form->handle() != nullptr ? std::move(form) : nullptr;
    }

    std::unique_ptr<ButtonWindow> createButton(FormWindow& form,
                                               const TBitBtnDefinition& definition,
                                               std::function<void()> onClick) override {
        return std::make_unique<Win32Button>(instance_, static_cast<Win32Form&>(form), definition,
                                             std::move(onClick));
    }

    std::unique_ptr<LabelWindow> createLabel(FormWindow& form,
                                             const TLabelDefinition& definition) override {
        return std::make_unique<Win32Label>(instance_, static_cast<Win32Form&>(form), definition);
    }

    std::unique_ptr<TimerHandle> startTimer(int interval, std::function<void()> onTick) override {
        return std::make_unique<Win32Timer>(messages_.get(), interval, std::move(onTick));
    }

    bool showErrorBox(const std::string& caption, const std::string& text) override {
        // Owned by the active window when there is one; before the main form is
        // on screen there is none, and the box is made task-modal instead.
        const HWND owner = GetActiveWindow();
        return MessageBoxW(owner, widen(text).c_str(), widen(caption).c_str(),
                           MB_OK | MB_ICONSTOP | (owner == nullptr ? MB_TASKMODAL : 0)) != 0;
    }

    void runMessageLoop(const std::function<bool()>& terminated,
                        const std::function<void()>& idle) override {
        // A wake-up taken by an error box's own loop is made up for here,
        // once the handler that showed the box has returned.
        MSG message;
        while (true) {
            idle();
            if (terminated() || GetMessageW(&message, nullptr, 0, 0) <= 0) {
                return;
            }
            // Tab, Space and Enter in a form work as in a dialog box.
            const HWND form = formOf(message.hwnd);
            if (form != nullptr && IsDialogMessageW(form, &message)) {
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // The quit message also ends an error box that is up (its own loop ends
    // on it and posts it again).
    void terminate() override { PostQuitMessage(0); }

    void wake() override { PostMessageW(messages_.get(), kWakeMessage, 0, 0); }

    // Whether a form's window can be made: one is made, never shown, and
    // destroyed again.
    bool canMakeWindows() const {
        if (messages_ == nullptr) {
            return false;
        }
        const WindowHandle trial(CreateWindowExW(0, kFormClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                                 1, 1, nullptr, nullptr, instance_, nullptr));
        return trial != nullptr;
    }

private:
    HINSTANCE instance_ = GetModuleHandleW(nullptr);
    WindowClass formClass_{instance_, kFormClassName, &Win32Form::windowProcedure};
    WindowClass applicationClass_{instance_, kApplicationClassName, &applicationProcedure};
    WindowHandle messages_{CreateWindowExW(0, kApplicationClassName, L"", 0, 0, 0, 0, 0,
                                           HWND_MESSAGE, nullptr, instance_, nullptr)};
};

} // namespace

// Where no one sees the windows, a window or an error box would wait for
// ever for a person.
bool personWatches() {
    std::optional<bool> stationVisible;
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (station != nullptr &&
        GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        stationVisible = (flags.dwFlags & WSF_VISIBLE) != 0;
    }
    std::optional<unsigned long> session;
    DWORD id = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &id)) {
        session = id;
    }
    return qx::forms::personWatches(stationVisible, session);
}

std::unique_ptr<WindowSystem> openWindowSystem(const std::filesystem::path& /*executable*/) {
    // The first thing the program does on Windows, before it loads anything.
    searchDllsInSystemFolderOnly();
    if (!personWatches()) {
        return nullptr;
    }
    // Without a display to show them on (wine with no X display, say) no
    // window can be made: the program then runs as one without windows.
    auto windows = std::make_unique<Win32WindowSystem>();
    return windows->canMakeWindows() ? std::move(windows) : nullptr;
}

std::filesystem::path runningExecutable() {
    // Paths may exceed MAX_PATH; grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return L"qxinstall.exe";
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string utf8Path(const std::filesystem::path& path) {
    return narrow(path.wstring());
}

} // namespace qx::forms
