#pragma once

// The messages between the simulated terminal and its window program (KX_VIM_Window), written
// and read here only: the terminal sends its window's screen after each change, the program
// sends back the person's decision. One message a packet of the channel the program was
// started with (cv::platform::startWithChannel), never larger than MaxWindowMessageBytes.

#include "terminal_window.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cv::vim_terminal {

inline constexpr std::size_t MaxWindowMessageBytes = 4096;
// The program beside KX_VIM.so that shows the terminal's window.
inline constexpr const char* WindowProgramName = "KX_VIM_Window";

// Texts longer than the terminal's display can hold are cut.
std::string encodeScreen(const TerminalWindow::Screen& screen);
// Nothing for a message that is no screen.
std::optional<TerminalWindow::Screen> decodeScreen(std::string_view message);

std::string encodeDecision(TerminalWindow::Decision decision);
// Nothing for a message that is no decision.
std::optional<TerminalWindow::Decision> decodeDecision(std::string_view message);

} // namespace cv::vim_terminal
