#include "ui/design/SvgPath.h"

#include <QChar>
#include <QPainterPath>

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace mirvo {

namespace {

bool isSeparator(char32_t c)
{
    return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char32_t c)
{
    return QChar::isNumber(c);
}

// The scanned text as a C-locale literal; 0 when it does not convert whole ("1e", digits beyond 0-9).
double convert(const QList<char32_t>& text, qsizetype from, qsizetype to)
{
    std::string literal;
    for (qsizetype i = from; i < to; ++i) {
        if (text[i] > 0x7F)
            return 0;
        literal.push_back(char(text[i]));
    }
    const char* first = literal.data();
    const char* last = first + literal.size();
    if (first != last && *first == '+') // from_chars takes no plus sign
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last ? value : 0;
}

// The arc as cubic curves of at most a quarter turn each.
void appendArc(QList<SvgCommand>& out, const SvgArc& arc, double phi)
{
    const double phiRadians = phi * std::numbers::pi / 180;
    const double c = std::cos(phiRadians);
    const double s = std::sin(phiRadians);
    const int n = std::max(1, int(std::ceil(std::fabs(arc.dTheta) / (std::numbers::pi / 2))));
    const double delta = arc.dTheta / n;
    const double t = std::tan(delta / 2);
    const double alpha = std::sin(delta) * (std::sqrt(4 + 3 * t * t) - 1) / 3;
    const auto point = [&](double eta) {
        return QPointF(arc.cx + arc.rx * c * std::cos(eta) - arc.ry * s * std::sin(eta),
                       arc.cy + arc.rx * s * std::cos(eta) + arc.ry * c * std::sin(eta));
    };
    const auto derivative = [&](double eta) {
        return QPointF(-arc.rx * c * std::sin(eta) - arc.ry * s * std::cos(eta),
                       -arc.rx * s * std::sin(eta) + arc.ry * c * std::cos(eta));
    };
    for (int i = 0; i < n; ++i) {
        const double eta1 = arc.theta1 + i * delta;
        const double eta2 = eta1 + delta;
        out.append(SvgCommand::cubicTo(point(eta1) + alpha * derivative(eta1),
                                       point(eta2) - alpha * derivative(eta2), point(eta2)));
    }
}

double angleBetween(double ax, double ay, double bx, double by)
{
    const double lengths = std::hypot(ax, ay) * std::hypot(bx, by);
    if (lengths == 0)
        return 0;
    const double angle = std::acos(std::clamp((ax * bx + ay * by) / lengths, -1.0, 1.0));
    return ax * by < ay * bx ? -angle : angle;
}

} // namespace

SVGScanner::SVGScanner(QStringView text)
{
    const QList<uint> codePoints = text.toUcs4();
    m_text.assign(codePoints.begin(), codePoints.end());
}

void SVGScanner::skipSeparators()
{
    while (!atEnd() && isSeparator(current()))
        advance();
}

bool SVGScanner::hasNumber() const
{
    qsizetype i = m_position;
    while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == ',' || m_text[i] == '\t'))
        ++i;
    if (i >= m_text.size())
        return false;
    const char32_t c = m_text[i];
    return c == '-' || c == '+' || c == '.' || isDigit(c);
}

bool SVGScanner::takeDigits()
{
    const qsizetype start = m_position;
    while (!atEnd() && isDigit(current()))
        advance();
    return m_position > start;
}

std::optional<double> SVGScanner::nextNumber()
{
    skipSeparators();
    if (atEnd())
        return std::nullopt;
    const qsizetype start = m_position;
    if (current() == '+' || current() == '-')
        advance();
    bool digits = takeDigits();
    if (current() == '.') {
        const bool digitFollows = m_position + 1 < m_text.size() && isDigit(m_text[m_position + 1]);
        advance();
        if (digitFollows)
            digits = takeDigits();
    }
    if (!digits) {
        m_position = start;
        return std::nullopt;
    }
    if (current() == 'e' || current() == 'E') {
        advance();
        if (current() == '+' || current() == '-')
            advance();
        takeDigits();
    }
    return convert(m_text, start, m_position);
}

SvgArc svgArcToCenter(double x1, double y1, double x2, double y2, double rawRx, double rawRy, double phi, bool fA,
                      bool fS)
{
    const double phiRadians = phi * std::numbers::pi / 180;
    const double c = std::cos(phiRadians);
    const double s = std::sin(phiRadians);
    const double dx = (x1 - x2) / 2;
    const double dy = (y1 - y2) / 2;
    const double x1p = c * dx + s * dy;
    const double y1p = c * dy - s * dx;

    double rx = rawRx;
    double ry = rawRy;
    const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double k = den > 0 ? std::sqrt(std::max(num, 0.0) / den) : 0;
    if (fA == fS)
        k = -k;
    const double cxp = k * rx * y1p / ry;
    const double cyp = -k * ry * x1p / rx;

    SvgArc arc{};
    arc.cx = c * cxp - s * cyp + (x1 + x2) / 2;
    arc.cy = s * cxp + c * cyp + (y1 + y2) / 2;
    arc.rx = rx;
    arc.ry = ry;
    const double ux = (x1p - cxp) / rx;
    const double uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx;
    const double vy = (-y1p - cyp) / ry;
    arc.theta1 = angleBetween(1, 0, ux, uy);
    arc.dTheta = angleBetween(ux, uy, vx, vy);
    if (!fS && arc.dTheta > 0)
        arc.dTheta -= 2 * std::numbers::pi;
    else if (fS && arc.dTheta < 0)
        arc.dTheta += 2 * std::numbers::pi;
    return arc;
}

QList<SvgCommand> parseSVG(QStringView data)
{
    QList<SvgCommand> out;
    SVGScanner scanner(data);
    QPointF current;
    QPointF subpathStart;
    QPointF lastControl;
    char32_t command = 'M';

    for (;;) {
        scanner.skipSeparators();
        if (scanner.atEnd())
            break;
        const qsizetype stepStart = scanner.position();
        const bool repeated = !QChar::isLetter(scanner.current());
        if (!repeated) {
            command = scanner.current();
            scanner.advance();
        } else if (!scanner.hasNumber()) {
            break;
        }
        const bool relative = QChar::isLower(command);
        const QPointF base = relative ? current : QPointF();

        // Reads the command's numbers; a command short of them is dropped.
        std::array<double, 7> n{};
        const auto read = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const std::optional<double> number = scanner.nextNumber();
                if (!number)
                    return false;
                n[i] = *number;
            }
            return true;
        };
        const int needed = [&] {
            switch (QChar::toUpper(command)) {
            case 'M': case 'L': return 2;
            case 'H': case 'V': return 1;
            case 'C': return 6;
            case 'S': case 'Q': return 4;
            case 'A': return 7;
            default: return 0;
            }
        }();
        // A command without numbers, repeated, would read nothing for ever (a number after Z): stop.
        if (repeated && needed == 0)
            break;
        if (!read(needed)) {
            lastControl = current;
        } else {
            switch (QChar::toUpper(command)) {
            case 'M':
                current = subpathStart = lastControl = base + QPointF(n[0], n[1]);
                out.append(SvgCommand::moveTo(current));
                command = relative ? 'l' : 'L';
                break;
            case 'L':
                current = lastControl = base + QPointF(n[0], n[1]);
                out.append(SvgCommand::lineTo(current));
                break;
            case 'H':
                current = lastControl = QPointF(base.x() + n[0], current.y());
                out.append(SvgCommand::lineTo(current));
                break;
            case 'V':
                current = lastControl = QPointF(current.x(), base.y() + n[0]);
                out.append(SvgCommand::lineTo(current));
                break;
            case 'C':
                out.append(SvgCommand::cubicTo(base + QPointF(n[0], n[1]), base + QPointF(n[2], n[3]),
                                               base + QPointF(n[4], n[5])));
                current = out.back().to;
                lastControl = out.back().c2;
                break;
            case 'S':
                out.append(SvgCommand::cubicTo(2 * current - lastControl, base + QPointF(n[0], n[1]),
                                               base + QPointF(n[2], n[3])));
                current = out.back().to;
                lastControl = out.back().c2;
                break;
            case 'Q':
                out.append(SvgCommand::quadTo(base + QPointF(n[0], n[1]), base + QPointF(n[2], n[3])));
                current = lastControl = out.back().to;
                break;
            case 'A': {
                const QPointF end = base + QPointF(n[5], n[6]);
                if (n[0] <= 0 || n[1] <= 0) {
                    out.append(SvgCommand::lineTo(end));
                } else if (end.x() != current.x() || end.y() != current.y()) {
                    const SvgArc arc = svgArcToCenter(current.x(), current.y(), end.x(), end.y(), n[0], n[1], n[2],
                                                      n[3] != 0, n[4] != 0);
                    appendArc(out, arc, n[2]);
                }
                current = lastControl = end;
                break;
            }
            case 'Z':
                out.append(SvgCommand::close(subpathStart));
                current = lastControl = subpathStart;
                break;
            default:
                break; // a letter that names no command draws nothing
            }
        }
        // Nor does a number that starts nothing ("-" alone) move the parse on.
        if (scanner.position() == stepStart)
            break;
    }
    return out;
}

QPainterPath svgPainterPath(const QList<SvgCommand>& commands)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const SvgCommand& command : commands) {
        switch (command.kind) {
        case SvgCommand::Kind::move: path.moveTo(command.to); break;
        case SvgCommand::Kind::line: path.lineTo(command.to); break;
        case SvgCommand::Kind::cubic: path.cubicTo(command.c1, command.c2, command.to); break;
        case SvgCommand::Kind::quadratic: path.quadTo(command.c1, command.to); break;
        case SvgCommand::Kind::close: path.closeSubpath(); break;
        }
    }
    return path;
}

QPainterPath svgPainterPath(QStringView data)
{
    return svgPainterPath(parseSVG(data));
}

} // namespace mirvo
