/*
 * Translates the grid's edit masks from the original notation into Qt input masks and reads Qt
 * masks back. Fields splits the text at unescaped semicolons, and TranslateDelphiEditMask checks
 * the second and third fields, then walks the format, gathering digit positions into runs and
 * escaping literals that Qt would read as mask characters. The row masks are translated once, on
 * first use, into function-local statics. LiteralsOf gives the literals of a Qt mask so that
 * ValueOfMaskedText can tell an emptied editor from a value.
 */
#include "settings_grid_mask.h"

#include <QStringList>

#include <stdexcept>

namespace cv::manager {

namespace {

// Characters with a meaning of their own in a Qt input mask; as literals they need a backslash.
bool IsQtMaskCharacter(QChar c) {
    static const QString special = QStringLiteral("AaNnXx90DdHhBb#<>![]{}\\;");
    return special.contains(c);
}

// Characters with a meaning of their own in the original notation that no grid mask uses.
bool IsUnsupportedDelphiCharacter(QChar c) {
    static const QString unsupported = QStringLiteral("!<>LlAaCc#:/_");
    return unsupported.contains(c);
}

[[noreturn]] void Refuse(const QString& delphi, const char* why) {
    throw std::invalid_argument("edit mask \"" + delphi.toStdString() + "\": " + why);
}

// The mask split at its unescaped semicolons.
QStringList Fields(const QString& delphi) {
    // Starts with one empty field, so an empty mask yields one empty format; an escape pair stays
    // whole, so \; remains in its field.
    QStringList fields(QString{});
    for (qsizetype i = 0; i < delphi.size(); ++i) {
        if (delphi[i] == u'\\' && i + 1 < delphi.size()) {
            fields.back() += delphi.mid(i, 2);
            ++i;
        } else if (delphi[i] == u';') {
            fields.append(QString{});
        } else {
            fields.back() += delphi[i];
        }
    }
    return fields;
}

} // namespace

QString TranslateDelphiEditMask(const QString& delphi) {
    const QStringList fields = Fields(delphi);
    if (fields.size() > 3)
        Refuse(delphi, "more than three fields");
    // Only "1" is accepted; "0" or an empty second field is refused.
    if (fields.size() >= 2 && fields[1] != u"1")
        Refuse(delphi, "only masks that keep their literals in the value are supported");
    QChar blank = u'_';
    if (fields.size() == 3) {
        // An empty third field, as in "0;1;", is refused as well.
        if (fields[2].size() != 1)
            Refuse(delphi, "the blank must be one character");
        blank = fields[2][0];
    }

    QString qt;
    int runLength = 0;
    bool runRequired = false;
    const auto endRun = [&] {
        // Example: the run 099 is required through its 0 and becomes 900; the run 99999 becomes
        // 00000.
        if (runLength > 0)
            qt += (runRequired ? u'9' : u'0') + QString(runLength - 1, u'0');
        runLength = 0;
        runRequired = false;
    };
    const auto addLiteral = [&](QChar c) {
        endRun();
        if (IsQtMaskCharacter(c))
            qt += u'\\';
        qt += c;
    };
    const QString& format = fields[0];
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\\') {
            if (i + 1 == format.size())
                Refuse(delphi, "a backslash at the end");
            addLiteral(format[++i]);
        } else if (c == u'0' || c == u'9') {
            ++runLength;
            runRequired = runRequired || c == u'0';
        } else if (IsUnsupportedDelphiCharacter(c)) {
            Refuse(delphi, "only digit positions and literals are supported");
        } else {
            addLiteral(c);
        }
    }
    endRun();
    return qt + u';' + blank;
}

namespace {

EditMask Translated(const char* delphi) {
    const QString text = QString::fromLatin1(delphi);
    return EditMask{text, TranslateDelphiEditMask(text)};
}

// The literal characters of a Qt input mask, in order: what QLineEdit::text() gives when
// nothing was typed.
QString LiteralsOf(const QString& qtMask) {
    static const QString positions = QStringLiteral("AaNnXx90DdHhBb#");
    static const QString switches = QStringLiteral("<>!");
    QString literals;
    for (qsizetype i = 0; i < qtMask.size(); ++i) {
        const QChar c = qtMask[i];
        if (c == u';')
            break;
        if (c == u'\\' && i + 1 < qtMask.size())
            literals += qtMask[++i];
        else if (!positions.contains(c) && !switches.contains(c))
            literals += c;
    }
    return literals;
}

} // namespace

const EditMask& AddressEditMask() {
    static const EditMask mask = Translated("099\\.099\\.099\\.099;1;_");
    return mask;
}

const EditMask& PortEditMask() {
    static const EditMask mask = Translated("99999;1;_");
    return mask;
}

const EditMask& NumberEditMask() {
    static const EditMask mask = Translated("00000;1;_");
    return mask;
}

QString ValueOfMaskedText(const QString& text, const QString& qtMask) {
    // Only text equal to all the literals counts as empty; any typed character keeps the whole
    // text, literals included.
    return text == LiteralsOf(qtMask) ? QString{} : text;
}

} // namespace cv::manager
