/*
 * Encodes the window's screen and the person's decision as NUL-separated text messages and parses
 * them back. A screen message is its tag followed by six fields: kind, amount, display, the
 * decision's name or an empty field, and awaited and open as 1 or 0. A decision message is its tag
 * followed by the decision's name. Decoding splits at every NUL and rejects any message whose
 * field count, tag, decision name or flag does not match exactly, so a screen never decodes as a
 * decision or the reverse.
 */
#include "window_channel.h"

#include <vector>

namespace cv::vim_terminal {

namespace {

// Fields are separated by NUL, which no Windows-1252 text of the terminal holds.
constexpr char Separator = '\0';
constexpr std::string_view ScreenTag = "screen";
constexpr std::string_view DecisionTag = "decision";
// Each field is cut to this many bytes, so the largest screen is 6 tag bytes, 6 separators, 3000
// text bytes, 7 for "decline" and 2 flag bytes: 3021, within MaxWindowMessageBytes.
constexpr std::size_t MostTextBytes = 1000;
constexpr std::string_view Approve = "approve";
constexpr std::string_view Decline = "decline";

// Splits at each NUL: an empty message gives one empty field, and "a\0b\0" gives "a", "b" and an
// empty field.
std::vector<std::string_view> fieldsOf(std::string_view message) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find(Separator, start);
        // When no separator remains, end is npos and substr takes the rest of the message.
        fields.push_back(message.substr(start, end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

std::string_view nameOf(TerminalWindow::Decision decision) {
    return decision == TerminalWindow::Decision::Approve ? Approve : Decline;
}

std::optional<TerminalWindow::Decision> decisionNamed(std::string_view name) {
    if (name == Approve)
        return TerminalWindow::Decision::Approve;
    if (name == Decline)
        return TerminalWindow::Decision::Decline;
    return std::nullopt;
}

// Only exactly "1" or "0"; any other text makes the screen undecodable.
std::optional<bool> flag(std::string_view field) {
    if (field == "1")
        return true;
    if (field == "0")
        return false;
    return std::nullopt;
}

} // namespace

std::string encodeScreen(const TerminalWindow::Screen& screen) {
    std::string message(ScreenTag);
    for (const std::string_view field :
         {std::string_view(screen.kind), std::string_view(screen.amount),
          std::string_view(screen.display),
          screen.decision ? nameOf(*screen.decision) : std::string_view(),
          std::string_view(screen.awaited ? "1" : "0"),
          std::string_view(screen.open ? "1" : "0")}) {
        message += Separator;
        message += field.substr(0, MostTextBytes);
    }
    return message;
}

std::optional<TerminalWindow::Screen> decodeScreen(std::string_view message) {
    const std::vector<std::string_view> fields = fieldsOf(message);
    // Seven fields are the tag and the six encodeScreen writes; a text holding a NUL would add a
    // field and be rejected.
    if (fields.size() != 7 || fields[0] != ScreenTag)
        return std::nullopt;
    TerminalWindow::Screen screen;
    screen.kind = fields[1];
    screen.amount = fields[2];
    screen.display = fields[3];
    // An empty field means no decision yet; an unknown name rejects the whole message rather than
    // dropping the decision.
    if (!fields[4].empty()) {
        screen.decision = decisionNamed(fields[4]);
        if (!screen.decision)
            return std::nullopt;
    }
    const auto awaited = flag(fields[5]);
    const auto open = flag(fields[6]);
    if (!awaited || !open)
        return std::nullopt;
    screen.awaited = *awaited;
    screen.open = *open;
    return screen;
}

std::string encodeDecision(TerminalWindow::Decision decision) {
    std::string message(DecisionTag);
    message += Separator;
    message += nameOf(decision);
    return message;
}

std::optional<TerminalWindow::Decision> decodeDecision(std::string_view message) {
    const std::vector<std::string_view> fields = fieldsOf(message);
    // Exactly the tag and one name; anything more or less is no decision.
    if (fields.size() != 2 || fields[0] != DecisionTag)
        return std::nullopt;
    return decisionNamed(fields[1]);
}

} // namespace cv::vim_terminal
