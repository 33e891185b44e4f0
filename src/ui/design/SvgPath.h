#pragma once

#include <QList>
#include <QPointF>
#include <QStringView>

#include <optional>

class QPainterPath;

namespace mirvo {

// One drawing step of parsed path data. Arcs arrive as cubic curves.
struct SvgCommand {
    enum class Kind { move, line, cubic, quadratic, close };
    Kind kind = Kind::move;
    QPointF to; // the end point (for close: the subpath start)
    QPointF c1; // cubic and quadratic: the first control point
    QPointF c2; // cubic: the second control point

    static SvgCommand moveTo(QPointF to) { return {Kind::move, to, {}, {}}; }
    static SvgCommand lineTo(QPointF to) { return {Kind::line, to, {}, {}}; }
    static SvgCommand cubicTo(QPointF c1, QPointF c2, QPointF to) { return {Kind::cubic, to, c1, c2}; }
    static SvgCommand quadTo(QPointF c1, QPointF to) { return {Kind::quadratic, to, c1, {}}; }
    static SvgCommand close(QPointF subpathStart) { return {Kind::close, subpathStart, {}, {}}; }

    friend bool operator==(const SvgCommand&, const SvgCommand&) = default;
};

// SVG path data (M L H V C S Q A Z, absolute and relative, implicit repetition) as drawing steps. It
// reads only built-in data, so it reports nothing: a command whose numbers run out is dropped, and a
// character that fits nowhere, or a step that would read nothing, ends it with the steps so far.
QList<SvgCommand> parseSVG(QStringView data);

// The steps as a path with the non-zero winding rule.
QPainterPath svgPainterPath(const QList<SvgCommand>& commands);
QPainterPath svgPainterPath(QStringView data);

// Reads path data one character (code point) at a time.
class SVGScanner {
public:
    explicit SVGScanner(QStringView text);

    bool atEnd() const { return m_position >= m_text.size(); }
    qsizetype position() const { return m_position; }
    char32_t current() const { return atEnd() ? 0 : m_text[m_position]; }
    void advance() { ++m_position; }

    // Past spaces, commas, tabs and line breaks.
    void skipSeparators();
    // Whether a number starts next, past spaces, commas and tabs; does not move.
    bool hasNumber() const;
    // One number ("-1.5e3", ".5", "5."): a sign, digits, a point, an exponent; none, unmoved, when no
    // digit comes. Text that does not convert as a whole (such as "1e") reads as 0.
    std::optional<double> nextNumber();

private:
    bool takeDigits();

    QList<char32_t> m_text;
    qsizetype m_position = 0;
};

// An elliptical arc from its end points to its centre (SVG implementation notes F.6.5 and F.6.6):
// radii grown when they cannot span the chord, angles in radians, the sweep signed.
struct SvgArc {
    double cx, cy, rx, ry, theta1, dTheta;
};
SvgArc svgArcToCenter(double x1, double y1, double x2, double y2, double rawRx, double rawRy, double phi, bool fA,
                      bool fS);

} // namespace mirvo
