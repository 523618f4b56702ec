#include "ErrorBoxFltk.h"

#include "Catalogue.h"

#include <FL/Fl.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <algorithm>

namespace qx::fltk {

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kTextWidthLimit = 480;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr Fl_Font kTextFont = FL_HELVETICA;
constexpr Fl_Fontsize kTextSize = 12;

// The stop sign of a Windows error box: a red disc with a white cross.
class StopIcon : public Fl_Widget {
public:
    StopIcon(int x, int y) : Fl_Widget(x, y, kIconSize, kIconSize) {}

    void draw() override {
        fl_color(fl_rgb_color(0xC4, 0x2B, 0x1C));
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
        const int inset = w() / 3;
        fl_line(x() + inset, y() + inset, x() + w() - inset, y() + h() - inset);
        fl_line(x() + w() - inset, y() + inset, x() + inset, y() + h() - inset);
        fl_line_style(0);
    }
};

// The message, word-wrapped. Drawn without FLTK's label symbols, so an "@"
// in a server message (user 'root'@'host') is shown as it is.
class MessageText : public Fl_Widget {
public:
    MessageText(int x, int y, int w, int h, const std::string& text)
        : Fl_Widget(x, y, w, h), text_(text) {}

    void draw() override {
        fl_font(kTextFont, kTextSize);
        fl_color(FL_FOREGROUND_COLOR);
        fl_draw(text_.c_str(), x(), y(), w(), h(),
                FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP, nullptr, 0);
    }

private:
    std::string text_;
};

struct TextSize {
    int width;
    int height;
};

TextSize measure(const std::string& text) {
    fl_font(kTextFont, kTextSize);
    int width = kTextWidthLimit;
    int height = 0;
    fl_measure(text.c_str(), width, height, 0);
    return {std::min(width, kTextWidthLimit), height};
}

} // namespace

void showErrorBox(const std::string& caption, const std::string& text, const bool& ended) {
    const TextSize textSize = measure(text);
    const int textHeight = std::max(textSize.height, kIconSize);
    const int textX = kMargin + kIconSize + kMargin;
    const int width = std::max(textX + textSize.width + kMargin, kButtonWidth + 2 * kMargin);
    const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;

    Fl_Group::current(nullptr);
    Fl_Window box((Fl::w() - width) / 2, (Fl::h() - height) / 2, width, height);
    box.copy_label(caption.c_str());
    box.xclass("QxError");
    StopIcon icon(kMargin, kMargin);
    MessageText message(textX, kMargin + (textHeight - textSize.height) / 2, textSize.width,
                        textSize.height, text);
    const std::string okLabel = text::say(text::Id::OkButton);
    Fl_Return_Button ok((width - kButtonWidth) / 2, height - kMargin - kButtonHeight, kButtonWidth,
                        kButtonHeight, okLabel.c_str());
    ok.callback([](Fl_Widget* button, void*) { button->window()->hide(); });
    box.end();
    // Not modal: FLTK would then drop the close of the main window, which
    // must end the program even while the box is up. The window under it has
    // no control that takes input meanwhile.
    box.set_non_modal();
    box.show();
    while (box.shown() && !ended) {
        Fl::wait();
    }
    // Gone from the screen now, not at the next wait: the main form may have
    // been closed meanwhile, and the program goes on to stop its check.
    box.hide();
    XSync(fl_display, False);
    // The widgets are destroyed before the box and take themselves out of it,
    // so the box never deletes what this frame owns.
}

} // namespace qx::fltk
