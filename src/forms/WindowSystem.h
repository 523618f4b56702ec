#pragma once

#include "Forms.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// What a system's windows give the window layer (Forms.cpp): windows for forms
// and buttons, the error box and the message loop. Everything the forms do
// beyond that (event handlers and their errors, closing, the run without a
// display) is written once in Forms.cpp.
namespace qx::forms {

// A form's window; destroying it removes it from the screen.
class FormWindow {
public:
    virtual ~FormWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// A push button in a form's window.
class ButtonWindow {
public:
    virtual ~ButtonWindow() = default;
    virtual void setEnabled(bool enabled) = 0;
    // The control that takes the keys whenever its form is active.
    virtual void focus() = 0;
};

// A line of text in a form's window.
class LabelWindow {
public:
    virtual ~LabelWindow() = default;
    virtual void setText(const std::string& utf8) = 0;
};

// A running timer; destroying it stops it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // onClose: the user asked the window's frame to close it. Null when the
    // window could not be made.
    virtual std::unique_ptr<FormWindow> createForm(const TFormDefinition& definition,
                                                   std::function<void()> onClose) = 0;
    // form is a window this system created.
    virtual std::unique_ptr<ButtonWindow> createButton(FormWindow& form,
                                                       const TBitBtnDefinition& definition,
                                                       std::function<void()> onClick) = 0;
    virtual std::unique_ptr<LabelWindow> createLabel(FormWindow& form,
                                                     const TLabelDefinition& definition) = 0;
    // Calls onTick on the window thread every interval milliseconds.
    virtual std::unique_ptr<TimerHandle> startTimer(int interval, std::function<void()> onTick) = 0;
    // Modal, OK button, stop icon; returns when dismissed, or when the
    // application terminates (the main form was closed meanwhile). Caption
    // and text are UTF-8. False when no box could be made: nobody saw it.
    virtual bool showErrorBox(const std::string& caption, const std::string& text) = 0;
    // Dispatches events until terminated() is true or no window is shown;
    // calls idle() before each wait, and after wake().
    virtual void runMessageLoop(const std::function<bool()>& terminated,
                                const std::function<void()>& idle) = 0;
    // Wakes the message loop so it sees that the application terminated.
    virtual void terminate() = 0;
    // Wakes the message loop from any thread.
    virtual void wake() = 0;
};

// The system's windows, or null when there is no display to show them on.
std::unique_ptr<WindowSystem> openWindowSystem(const std::filesystem::path& executable);

// The running executable's full path, and a path as UTF-8 text.
std::filesystem::path runningExecutable();
std::string utf8Path(const std::filesystem::path& path);

} // namespace qx::forms
