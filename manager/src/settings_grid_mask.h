#pragma once

#include <QString>

namespace cv::manager {

// An edit mask of the settings grid: the text in the notation the original settings editor was
// written in (a 0 is a required digit, a 9 an optional one, a backslash makes the next character
// a literal, then ";1" keeping the literals in the value and the blank character), and the Qt
// input mask that edits the same stored values.
struct EditMask {
    QString delphi;
    QString qt;
};

// Translates a mask of digit positions and literals. Qt's letters mean the opposite (9 required,
// 0 optional), and Qt would refuse a stored value that is shorter than its group: the values are
// written without padding ("45" in five positions). So within each run of digit positions only
// the first stays required, and only when the original run had a required position; the others
// become optional. Throws std::invalid_argument for anything else (letters, case switches, a
// mask that drops its literals from the value), which no row of the grid uses.
QString TranslateDelphiEditMask(const QString& delphi);

// The masks of the address, port and number rows.
const EditMask& AddressEditMask();
const EditMask& PortEditMask();
const EditMask& NumberEditMask();

// The value an editor with `qtMask` stands for when it shows `text` (QLineEdit::text(): the
// literals and the characters typed): empty when nothing but literals is left, so an address
// cleared by the operator is stored as "" and not as "...".
QString ValueOfMaskedText(const QString& text, const QString& qtMask);

} // namespace cv::manager
