#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// The drawing behind StrokeIcon: a small line icon on a 24-unit grid, scaled to the item. Painted
// for the very frame that first shows it, so that an icon comes with its page instead of a frame
// after it (a canvas paints from the event loop once it is shown). Unknown names draw nothing.
class StrokeIconPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  // The colour drawn over a filled shape (the tick inside "checkCircle").
  Q_PROPERTY(QColor innerColor READ innerColor WRITE setInnerColor NOTIFY changed)
  // The stroke on the 24-unit grid.
  Q_PROPERTY(qreal stroke READ stroke WRITE setStroke NOTIFY changed)

public:
  explicit StrokeIconPainter(QQuickItem *parent = nullptr);

  QString name() const { return m_name; }
  void setName(const QString &name);
  QColor color() const { return m_color; }
  void setColor(const QColor &color);
  QColor innerColor() const { return m_innerColor; }
  void setInnerColor(const QColor &color);
  qreal stroke() const { return m_stroke; }
  void setStroke(qreal stroke);

  void paint(QPainter *painter) override;

signals:
  void changed();

private:
  void changeTo(auto &member, const auto &value);

  QString m_name;
  QColor m_color = Qt::black;
  QColor m_innerColor = Qt::white;
  qreal m_stroke = 2;
};

} // namespace ostrel
