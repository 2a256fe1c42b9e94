#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace platform {

// Up and down arrows stepping a number in an attached line edit: steps of 1 between Min and Max
// without wrap-around, each step writing the number into the edit. A number within Min..Max
// written into the edit otherwise (typed, or set by the program) becomes the position too, so
// the arrows go on from it. The Up and Down keys in the edit work like the arrows. Never takes
// the focus. Keeps the place its owner gives it.
class TUpDown : public QWidget
{
    Q_OBJECT

public:
    explicit TUpDown(QWidget* parent = nullptr);

    void setAssociate(QLineEdit* edit);
    QLineEdit* Associate() const { return m_edit; }

    int Min() const { return m_min; }
    int Max() const { return m_max; }
    void setMin(int value);
    void setMax(int value);

    int Position() const { return m_position; }
    // Clamps to Min..Max and writes the number into the edit.
    void setPosition(int value);

    // One step as by an arrow.
    void stepBy(int delta);

    QSize sizeHint() const override { return {20, 45}; }

signals:
    // By a step, setPosition or a number written into the edit.
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Part { None, Up, Down };
    Part partAt(const QPoint& pos) const;
    QRect partRect(Part part) const;
    void repeat();
    void takeTyped(const QString& text);

    QPointer<QLineEdit> m_edit;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    Part m_pressed = Part::None;
    bool m_pressedInside = false;
    QTimer m_repeat;
};

} // namespace platform
