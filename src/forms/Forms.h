#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The small window layer the installer is written against: an application
// object with its message loop and standard error box, a form and a push
// button. One implementation per system (FLTK on Linux, Win32 on Windows)
// behind these declarations, so the installer's own code never names a
// toolkit.

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler; Sender is the object the event happened to.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The text the error box shows for an error, as UTF-8. The program decides it:
// this layer only shows what it is given.
using TExceptionText = std::function<std::string(const std::exception& error)>;

// Position and size in screen pixels. For a form these are the outer size of
// the window and its place on the screen; for a control, client coordinates.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// What a form's definition fixes. The colour is always the system's
// button-face colour and the text colour the system's window-text colour.
struct TFormDefinition {
    std::string Name;
    std::string Caption;
    TBounds Bounds;
    std::string FontName;
    int FontHeight = 0; // negative: character height in pixels, as a Windows LOGFONT
};

struct TBitBtnDefinition {
    std::string Name;
    std::string Caption;
    TBounds Bounds;
    int TabOrder = 0;
};

// A line of text on a form, in the form's font, centred in its bounds.
struct TLabelDefinition {
    std::string Name;
    TBounds Bounds;
};

class TForm;

class TApplication {
public:
    // Initialises the application: opens the display. On Linux, when no X
    // display can be opened, the application runs without windows (see Run)
    // and loads no window library.
    explicit TApplication(TExceptionText exceptionText);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Creates a form owned by the application; the first one created is the
    // main form, whose closing ends the message loop.
    template <class TFormClass> TFormClass& CreateForm() {
        auto form = std::make_unique<TFormClass>(*this);
        TFormClass& created = *form;
        adoptForm(std::move(form));
        return created;
    }

    // Shows the main form and runs the message loop until it ends; returns the
    // process exit code, as last set. Without a display the main form's
    // show event runs once and its errors go to standard error: nobody could
    // press its button.
    int Run();

    // The code Run returns; 1 until the program sets another.
    void SetExitCode(int code);

    // Whether there are windows at all (a display, a visible desktop).
    bool HasWindows() const;

    // Runs call on the window thread, from the message loop (not from inside
    // a handler or an error box); may be called from any thread. Calls still
    // waiting when the loop ends are dropped.
    void Queue(std::function<void()> call);

    // Asks the message loop to end.
    void Terminate();
    bool Terminated() const;

    // The standard error box: modal, OK button, stop icon, captioned with the
    // program title, showing the error's text. Without a display the text
    // goes to standard error.
    void ShowException(const std::exception& error);

    // The running executable's full path, and the title derived from it.
    const std::filesystem::path& ExeName() const;
    const std::string& Title() const;

    TForm* MainForm() const { return mainForm_; }

    struct Impl;

private:
    friend class TForm;
    friend class TBitBtn;
    friend class TLabel;
    friend class TTimer;

    void runQueued();

    // Runs an event handler; an error that leaves it is shown with the error box.
    void runHandler(const TNotifyEvent& handler, TObject* sender);

    void adoptForm(std::unique_ptr<TForm> form) {
        if (mainForm_ == nullptr) {
            mainForm_ = form.get();
        }
        forms_.push_back(std::move(form));
    }

    std::unique_ptr<Impl> impl_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

class TForm : public TObject {
public:
    TForm(TApplication& application, const TFormDefinition& definition);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // Fired while the form is being shown, before it is drawn. An error that
    // leaves the handler is shown with the application's error box and the
    // form is shown anyway, unless the handler closed it.
    TNotifyEvent OnShow;
    // Fired when the person closes the form by its frame, before it closes.
    TNotifyEvent OnClose;

    void Show();
    // Hides the form; closing the main form terminates the application.
    void Close();

    TApplication& Application() const { return application_; }

    struct Impl;

private:
    friend class TBitBtn;
    friend class TLabel;

    void closeRequested();

    TApplication& application_;
    std::unique_ptr<Impl> impl_;
};

// A push button on a form. Errors that leave its click handler are shown with
// the application's error box; the form carries on.
class TBitBtn : public TObject {
public:
    TBitBtn(TForm& owner, const TBitBtnDefinition& definition, TNotifyEvent onClick);
    ~TBitBtn() override;
    TBitBtn(const TBitBtn&) = delete;
    TBitBtn& operator=(const TBitBtn&) = delete;

    TNotifyEvent OnClick;

    // A disabled button shows so and takes no clicks.
    void SetEnabled(bool enabled);
    // Makes the button the control that has the keyboard focus whenever its
    // form is the active window (at once when it is): Space, and Enter as the
    // form's default button, then press it.
    void SetFocus();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A line of text on a form.
class TLabel : public TObject {
public:
    TLabel(TForm& owner, const TLabelDefinition& definition);
    ~TLabel() override;
    TLabel(const TLabel&) = delete;
    TLabel& operator=(const TLabel&) = delete;

    // UTF-8, drawn as it is (no accelerator or symbol characters).
    void SetCaption(const std::string& caption);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Fires OnTimer on the window thread every Interval milliseconds while
// enabled; starts disabled. Errors that leave the handler are shown with the
// error box.
class TTimer : public TObject {
public:
    TTimer(TApplication& application, int interval, TNotifyEvent onTimer);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    TNotifyEvent OnTimer;
    void SetEnabled(bool enabled);

    struct Impl;

private:
    TApplication& application_;
    int interval_;
    std::unique_ptr<Impl> impl_;
};
