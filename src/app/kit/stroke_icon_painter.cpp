/*
 * Paints line icons chosen by name, laid out on a 24 by 24 grid and stretched to the item's size.
 * paint() scales the painter and makes a Sketch, through which draw() issues the icon's strokes
 * and fills. Sketch keeps its path after stroke() or fill(), so each new figure has to begin with
 * beginPath() or a helper that calls it. Later shapes lie over earlier ones. The setters emit
 * changed() only for a different value, and that signal schedules the repaint. An unknown name
 * paints nothing.
 */
#include "app/kit/stroke_icon_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ostrel {
namespace {

constexpr qreal kPi = 3.14159265358979323846;

// A 2D context's few drawing calls over a painter: paths begun, stroked and filled in one
// colour, arcs in radians turning clockwise on screen from the 3 o'clock position.
class Sketch {
public:
  Sketch(QPainter &painter, const QColor &color, qreal stroke) : m_painter(painter) {
    // The width is in grid units and scales with the icon: a stroke of 2 in a 48 by 48 item comes
    // out 4 units wide.
    m_pen.setWidthF(stroke);
    m_pen.setCapStyle(Qt::RoundCap);
    m_pen.setJoinStyle(Qt::RoundJoin);
    setColor(color);
  }

  void setColor(const QColor &color) {
    // Fills take m_color and strokes take the pen, so both change together. What is already
    // painted keeps its colour.
    m_color = color;
    m_pen.setColor(color);
  }
  void beginPath() {
    m_path = QPainterPath();
    m_open = false;
  }
  void moveTo(qreal x, qreal y) {
    m_path.moveTo(x, y);
    m_open = true;
  }
  void lineTo(qreal x, qreal y) {
    if (m_open)
      m_path.lineTo(x, y);
    else
      moveTo(x, y);
  }
  void bezierCurveTo(qreal x1, qreal y1, qreal x2, qreal y2, qreal x, qreal y) {
    // Without a current point the curve starts at its first control point, as in a 2D context;
    // QPainterPath alone would start it at (0, 0).
    if (!m_open)
      moveTo(x1, y1);
    m_path.cubicTo(x1, y1, x2, y2, x, y);
  }
  // Joined to the path's current point by a line, as a 2D context's arc is.
  void arc(qreal x, qreal y, qreal r, qreal start, qreal end) {
    qreal sweep = end - start;
    // A full turn is handled before the fmod below, which would reduce the 2 * kPi of circle() to
    // 0 and draw nothing.
    if (sweep >= 2 * kPi) {
      sweep = 2 * kPi;
    } else {
      // Brings the sweep into one clockwise turn. For "refresh", 1.75 pi to 1.45 pi gives -0.3 pi,
      // and adding 2 pi makes 1.7 pi, a ring with a gap of 54 degrees.
      sweep = std::fmod(sweep, 2 * kPi);
      if (sweep < 0)
        sweep += 2 * kPi;
    }
    // arcTo() itself draws the line from a current point to the arc's start, so a move is needed
    // only when there is none.
    if (!m_open)
      moveTo(x + r * std::cos(start), y + r * std::sin(start));
    // The painter's angles are in degrees and turn the other way.
    m_path.arcTo(QRectF(x - r, y - r, 2 * r, 2 * r), -start * 180 / kPi, -sweep * 180 / kPi);
  }
  void ellipse(qreal x, qreal y, qreal w, qreal h) {
    m_path.addEllipse(QRectF(x, y, w, h));
    // The ellipse is a closed figure of its own; a lineTo() after it starts afresh instead of
    // drawing a line from its edge.
    m_open = false;
  }
  void closePath() {
    m_path.closeSubpath();
    m_open = false;
  }
  void stroke() { m_painter.strokePath(m_path, m_pen); }
  void fill() { m_painter.fillPath(m_path, m_color); }
  void fillRect(qreal x, qreal y, qreal w, qreal h) { m_painter.fillRect(QRectF(x, y, w, h), m_color); }

  // A new path of one rounded rectangle.
  void rr(qreal x, qreal y, qreal w, qreal h, qreal r) {
    beginPath();
    m_path.addRoundedRect(QRectF(x, y, w, h), r, r);
  }
  // A polyline through the points (x, y pairs), stroked.
  void line(std::initializer_list<qreal> points) {
    // Needs at least one pair; an odd value at the end is ignored. {5, 12.5, 10, 17.5, 19, 7}
    // moves to (5, 12.5) and draws two segments. Unlike rr() and circle(), it strokes at once.
    beginPath();
    const qreal *at = points.begin();
    moveTo(at[0], at[1]);
    for (at += 2; at + 1 < points.end(); at += 2)
      lineTo(at[0], at[1]);
    stroke();
  }
  // A new path of one circle.
  void circle(qreal x, qreal y, qreal r) {
    beginPath();
    arc(x, y, r, 0, 2 * kPi);
  }

private:
  QPainter &m_painter;
  QPen m_pen;
  QColor m_color;
  QPainterPath m_path;
  // Whether there is a point to continue from. While false, the next lineTo() only moves there,
  // and an arc gets no joining line.
  bool m_open = false;
};

// Coordinates run from the top left with y downwards. Names are matched exactly, case included,
// except for the battery prefix at the end. `inner` is used by "checkCircle" alone.
void draw(Sketch &c, const QString &name, const QColor &inner) {
  if (name == u"person") {
    c.circle(12, 8, 4);
    c.stroke();
    c.beginPath();
    c.moveTo(4, 21);
    // Both control points are at y 15, but the curve only rises to (21 + 3 * 15 + 3 * 15 + 21) / 8
    // = 16.5, which leaves a gap below the head, whose lowest point is y 12.
    c.bezierCurveTo(4, 15, 20, 15, 20, 21);
    c.stroke();
  } else if (name == u"clipboard") {
    c.rr(5, 4, 14, 17, 2);
    c.stroke();
    c.rr(9, 2, 6, 4, 1);
    c.fill();
    c.line({8.5, 11, 15.5, 11});
    c.line({8.5, 15, 13.5, 15});
  } else if (name == u"robot") {
    c.rr(4, 8, 16, 12, 3);
    c.stroke();
    c.line({12, 8, 12, 4});
    c.circle(12, 3.5, 1.5);
    c.fill();
    c.circle(9, 13, 1.6);
    c.fill();
    c.circle(15, 13, 1.6);
    c.fill();
    c.line({9.5, 17, 14.5, 17});
    c.line({2, 12, 2, 16});
    c.line({22, 12, 22, 16});
  } else if (name == u"check") {
    c.line({5, 12.5, 10, 17.5, 19, 7});
  } else if (name == u"checkCircle") {
    c.circle(12, 12, 10);
    c.fill();
    // The tick lies on the filled disc, so it must come after it and in the other colour. The
    // colour stays changed for this Sketch, which is why the tick is the last shape.
    c.setColor(inner);
    c.line({7.5, 12.5, 10.5, 15.5, 16.5, 9});
  } else if (name == u"laptop") {
    c.rr(4, 5, 16, 11, 1.5);
    c.stroke();
    c.line({2, 19, 22, 19});
  } else if (name == u"phone") {
    c.rr(7, 2.5, 10, 19, 2);
    c.stroke();
    c.line({11, 18.5, 13, 18.5});
  } else if (name == u"globe") {
    c.circle(12, 12, 9.5);
    c.stroke();
    c.beginPath();
    // As tall as the circle, from 2.5 to 21.5, so that it touches it at the top and the bottom.
    c.ellipse(8, 2.5, 8, 19);
    c.stroke();
    c.line({2.5, 12, 21.5, 12});
  } else if (name == u"sync") {
    c.beginPath();
    // The upper arc covers 198 to 342 degrees and the lower one 18 to 162, leaving gaps of 36
    // degrees on both sides.
    c.arc(12, 12, 7.5, kPi * 1.1, kPi * 1.9);
    c.stroke();
    c.line({16.5, 3.5, 18.5, 6.3, 15.3, 7.5});
    c.beginPath();
    c.arc(12, 12, 7.5, kPi * 0.1, kPi * 0.9);
    c.stroke();
    c.line({7.5, 20.5, 5.5, 17.7, 8.7, 16.5});
  } else if (name == u"copy") {
    c.rr(8, 8, 12, 13, 2);
    c.stroke();
    // The front sheet is only stroked and would hide nothing behind it, so the rear outline is
    // left open and its ends stop at x 5 and y 5, short of the front sheet's edges at 8.
    c.line({5, 16, 4, 16, 4, 4, 15, 4, 15, 5});
  } else if (name == u"save") {
    c.line({12, 3, 12, 15});
    c.line({7, 10, 12, 15, 17, 10});
    c.line({4, 17, 4, 20, 20, 20, 20, 17});
  } else if (name == u"share") {
    c.circle(18, 5, 2.5);
    c.stroke();
    c.circle(6, 12, 2.5);
    c.stroke();
    c.circle(18, 19, 2.5);
    c.stroke();
    // The ends sit on the rims of the circles: (8.2, 10.8) is about 2.5, one radius, from the
    // centre (6, 12).
    c.line({8.2, 10.8, 15.8, 6.2});
    c.line({8.2, 13.2, 15.8, 17.8});
  } else if (name == u"back") {
    c.line({20, 12, 4, 12});
    c.line({10, 6, 4, 12, 10, 18});
  } else if (name == u"edit") {
    // line() doesn't close its path, so the first point is repeated at the end to complete the
    // outline.
    c.line({4, 20, 4.8, 16, 15.5, 5.3, 18.7, 8.5, 8, 19.2, 4, 20});
    c.line({13.5, 7.3, 16.7, 10.5});
  } else if (name == u"refresh") {
    c.beginPath();
    c.arc(12, 12, 7.5, kPi * 1.75, kPi * 1.45);
    c.stroke();
    c.line({15, 3.8, 19.3, 6.7, 16.7, 10.2});
  } else if (name == u"update") {
    c.circle(12, 12, 8.5);
    c.stroke();
    c.line({12, 7.5, 12, 15.5});
    c.line({8.5, 12.5, 12, 16, 15.5, 12.5});
  } else if (name == u"play") {
    c.circle(12, 12, 9);
    c.stroke();
    c.line({10, 8.5, 15.5, 12, 10, 15.5, 10, 8.5});
  } else if (name == u"receipt") {
    // The torn edges are zigzags: the bottom alternates between y 21 and 19.5, the top between 3
    // and 4.5.
    c.line({5,  3,  5, 21,   7.3, 19.5, 9.7, 21, 12,  19.5, 14.3, 21,  16.7, 19.5, 19,
            21, 19, 3, 16.7, 4.5, 14.3, 3,   12, 4.5, 9.7,  3,    7.3, 4.5,  5,    3});
    c.line({8.5, 9, 15.5, 9});
    c.line({8.5, 13, 15.5, 13});
  } else if (name == u"lock") {
    c.rr(5, 10.5, 14, 10, 2);
    c.stroke();
    c.beginPath();
    c.moveTo(8, 10.5);
    c.lineTo(8, 7.5);
    // From pi to 0 the sweep of -pi becomes +pi, so the arc goes clockwise over the top. It starts
    // at (8, 7.5), where the line ended, and leaves off at (16, 7.5) for the next one.
    c.arc(12, 7.5, 4, kPi, 0);
    c.lineTo(16, 10.5);
    c.stroke();
  } else if (name == u"openInNew") {
    c.line({19, 13, 19, 19, 5, 19, 5, 5, 11, 5});
    c.line({14, 4, 20, 4, 20, 10});
    c.line({20, 4, 11.5, 12.5});
  } else if (name == u"mail") {
    c.rr(3, 5.5, 18, 13, 2);
    c.stroke();
    c.line({3.8, 7, 12, 13, 20.2, 7});
  } else if (name == u"logout") {
    c.line({10, 4, 5, 4, 5, 20, 10, 20});
    c.line({10, 12, 20, 12});
    c.line({16, 8, 20, 12, 16, 16});
  } else if (name == u"delete") {
    c.line({4, 6.5, 20, 6.5});
    c.line({9.5, 6.5, 9.5, 4, 14.5, 4, 14.5, 6.5});
    c.line({6.5, 6.5, 7.5, 20, 16.5, 20, 17.5, 6.5});
    c.line({10.5, 10.5, 10.5, 16});
    c.line({13.5, 10.5, 13.5, 16});
  } else if (name == u"search") {
    c.circle(10.5, 10.5, 6.5);
    c.stroke();
    c.line({15.5, 15.5, 20.5, 20.5});
  } else if (name == u"add") {
    c.line({12, 5, 12, 19});
    c.line({5, 12, 19, 12});
  } else if (name == u"archive" || name == u"unarchive") {
    c.rr(3, 4, 18, 4, 1);
    c.stroke();
    c.line({5, 8, 5, 19, 19, 19, 19, 8});
    if (name == u"archive") {
      c.line({12, 10.5, 12, 16});
      c.line({9.5, 13.5, 12, 16, 14.5, 13.5});
    } else {
      c.line({12, 16, 12, 10.5});
      c.line({9.5, 13, 12, 10.5, 14.5, 13});
    }
  } else if (name == u"link") {
    c.beginPath();
    c.moveTo(10, 14);
    c.lineTo(14, 10);
    c.stroke();
    c.beginPath();
    c.moveTo(11, 7.5);
    c.lineTo(13, 5.5);
    // A half turn whose start, 15.75 - 3.9 * 0.707 = 12.99 across and 5.49 down, meets the line's
    // end at (13, 5.5). The second half of the link is this one turned about (12, 12), so a change
    // here needs its counterpart there.
    c.arc(15.75, 8.25, 3.9, kPi * 1.25, kPi * 0.25);
    c.lineTo(16.5, 13);
    c.stroke();
    c.beginPath();
    c.moveTo(13, 16.5);
    c.lineTo(11, 18.5);
    c.arc(8.25, 15.75, 3.9, kPi * 0.25, kPi * 1.25);
    c.lineTo(7.5, 11);
    c.stroke();
  } else if (name == u"noEntry") {
    c.circle(12, 12, 9);
    c.stroke();
    c.line({8, 12, 16, 12});
  } else if (name == u"heart" || name == u"heartOutline") {
    c.beginPath();
    // The right side mirrors the left about x 12: control point 4 pairs with 20 and 2.5 with 21.5.
    // Both heart icons share this outline and differ only in being filled or stroked.
    c.moveTo(12, 20);
    c.bezierCurveTo(4, 14.5, 2.5, 11, 3.5, 8);
    c.bezierCurveTo(4.8, 4.3, 10, 3.8, 12, 7.5);
    c.bezierCurveTo(14, 3.8, 19.2, 4.3, 20.5, 8);
    c.bezierCurveTo(21.5, 11, 20, 14.5, 12, 20);
    c.closePath();
    if (name == u"heart")
      c.fill();
    else
      c.stroke();
  } else if (name == u"comment") {
    c.beginPath();
    c.moveTo(7, 17);
    c.lineTo(6, 21);
    c.lineTo(11, 17.5);
    c.stroke();
    c.beginPath();
    c.ellipse(3, 4, 18, 13.5);
    c.stroke();
  } else if (name == u"more") {
    c.circle(5.5, 12, 1.7);
    c.fill();
    c.circle(12, 12, 1.7);
    c.fill();
    c.circle(18.5, 12, 1.7);
    c.fill();
  } else if (name == u"attach") {
    c.beginPath();
    c.moveTo(16.5, 7);
    c.lineTo(16.5, 16);
    // One continuous wire: each arc starts where the line before it ended. This one turns below
    // from (16.5, 16) to (7.5, 16), the next over the top to x 13.5, and the last below again to x
    // 10.5.
    c.arc(12, 16, 4.5, 0, kPi);
    c.lineTo(7.5, 6);
    c.arc(10.5, 6, 3, kPi, 0);
    c.lineTo(13.5, 15.5);
    c.arc(12, 15.5, 1.5, 0, kPi);
    c.lineTo(10.5, 7);
    c.stroke();
  } else if (name == u"send") {
    c.line({3.5, 4, 21, 12, 3.5, 20, 6.5, 12, 3.5, 4});
    c.line({6.5, 12, 12, 12});
  } else if (name == u"chevronRight") {
    c.line({9, 5.5, 15.5, 12, 9, 18.5});
  } else if (name == u"expand") {
    c.line({5.5, 9, 12, 15.5, 18.5, 9});
  } else if (name == u"collapse") {
    c.line({5.5, 15, 12, 8.5, 18.5, 15});
  } else if (name == u"openInFull") {
    c.line({14, 4, 20, 4, 20, 10});
    c.line({20, 4, 13.5, 10.5});
    c.line({10, 20, 4, 20, 4, 14});
    c.line({4, 20, 10.5, 13.5});
  } else if (name == u"closeFullscreen") {
    c.line({13.5, 4.5, 13.5, 10.5, 19.5, 10.5});
    c.line({13.5, 10.5, 20, 4});
    c.line({10.5, 19.5, 10.5, 13.5, 4.5, 13.5});
    c.line({10.5, 13.5, 4, 20});
  } else if (name == u"folder") {
    c.line({3, 18.5, 3, 5.5, 9, 5.5, 11, 8, 21, 8, 21, 18.5, 3, 18.5});
  } else if (name == u"hub") {
    c.circle(12, 12, 2.8);
    c.stroke();
    c.circle(12, 3.8, 1.8);
    c.stroke();
    c.circle(4.5, 17.5, 1.8);
    c.stroke();
    c.circle(19.5, 17.5, 1.8);
    c.stroke();
    c.line({12, 5.6, 12, 9.2});
    c.line({6.1, 16.5, 9.6, 13.5});
    c.line({17.9, 16.5, 14.4, 13.5});
  } else if (name == u"server") {
    c.rr(4, 3.5, 16, 7, 1.5);
    c.stroke();
    c.rr(4, 13.5, 16, 7, 1.5);
    c.stroke();
    c.circle(8, 7, 1.1);
    c.fill();
    c.circle(8, 17, 1.1);
    c.fill();
    c.line({12, 7, 16, 7});
    c.line({12, 17, 16, 17});
  } else if (name == u"eye" || name == u"eyeOff") {
    c.beginPath();
    c.moveTo(2.5, 12);
    c.bezierCurveTo(6, 5, 18, 5, 21.5, 12);
    c.bezierCurveTo(18, 19, 6, 19, 2.5, 12);
    c.stroke();
    c.circle(12, 12, 3);
    c.stroke();
    if (name == u"eyeOff")
      c.line({4, 4, 20, 20});
  } else if (name == u"networkCheck") {
    c.beginPath();
    c.arc(12, 19, 13, kPi * 1.27, kPi * 1.73);
    c.stroke();
    c.beginPath();
    c.arc(12, 19, 8.5, kPi * 1.3, kPi * 1.7);
    c.stroke();
    c.circle(12, 17.5, 1.6);
    c.fill();
    c.line({14.5, 17, 16.5, 19.5, 21, 13.5});
  } else if (name == u"book") {
    c.line({12, 6.5, 12, 20});
    c.line(
        {12, 6.5, 9.5, 5, 3, 5, 3, 18.5, 9.5, 18.5, 12, 20, 14.5, 18.5, 21, 18.5, 21, 5, 14.5, 5, 12, 6.5});
  } else if (name == u"restart") {
    c.beginPath();
    c.arc(12, 13, 7.5, kPi * 1.2, kPi * 0.95);
    c.stroke();
    c.line({4.5, 4, 5.9, 8.6, 10.5, 7.4});
  } else if (name.startsWith(u"battery")) {
    // The number follows the seven letters of the prefix. A missing or unreadable one counts as 0
    // and leaves an empty case, and "battery9" is held to 6 bars.
    const int bars = std::clamp(name.mid(7).toInt(), 0, 6);
    c.rr(7, 4, 10, 18, 1.5);
    c.stroke();
    c.rr(10, 2, 4, 2, 0.5);
    c.fill();
    // Bars stack upwards from y 19, each 1.8 high with a gap of 0.5. Bar 0 has its top at 17.2 and
    // bar 5 at 19 - 11.5 - 1.8 = 5.7, still inside the case, which begins at 4.
    for (int i = 0; i < bars; ++i)
      c.fillRect(9, 19 - i * 2.3 - 1.8, 6, 1.8);
  }
}

} // namespace

StrokeIconPainter::StrokeIconPainter(QQuickItem *parent) : QQuickPaintedItem(parent) {
  // update() only schedules a paint, so several properties changed before the next frame cost one
  // repaint.
  connect(this, &StrokeIconPainter::changed, this, [this] { update(); });
}

// A template through its `auto` parameters, defined here and so usable only by the setters in this
// source file.
void StrokeIconPainter::changeTo(auto &member, const auto &value) {
  if (member == value)
    return;
  member = value;
  emit changed();
}

void StrokeIconPainter::setName(const QString &name) {
  changeTo(m_name, name);
}
void StrokeIconPainter::setColor(const QColor &color) {
  changeTo(m_color, color);
}
void StrokeIconPainter::setInnerColor(const QColor &color) {
  changeTo(m_innerColor, color);
}
void StrokeIconPainter::setStroke(qreal stroke) {
  changeTo(m_stroke, stroke);
}

void StrokeIconPainter::paint(QPainter *painter) {
  // An item without an area would give the painter a scale of zero or less.
  if (width() <= 0 || height() <= 0)
    return;
  painter->setRenderHint(QPainter::Antialiasing);
  // The axes scale separately, so an item that isn't square stretches the icon and its stroke
  // width with it.
  painter->scale(width() / 24, height() / 24);
  Sketch sketch(*painter, m_color, m_stroke);
  draw(sketch, m_name, m_innerColor);
}

} // namespace ostrel
