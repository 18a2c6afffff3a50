#include "ui/ButtonIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <functional>
#include <utility>

namespace quarrix {

namespace {

// Greys only; alpha carries the shading so the icons blend into light and dark themes.
QColor grey(int level, int alpha = 255)
{
    return QColor(level, level, level, alpha);
}

// Draws in a 0..32 coordinate system, so one drawing serves every pixel size; it is told the
// size in device pixels, for lines that must stay apart at small sizes.
using Drawing = std::function<void(QPainter&, int pixels)>;

// A transparent, antialiased image of pixels x pixels with the drawing on it.
QImage drawnImage(int pixels, const Drawing& draw)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 32.0, pixels / 32.0);
    draw(p, pixels);
    return image;
}

// An icon drawn afresh for each size and device pixel ratio it is shown at, so it is as sharp
// on a display scaled by two as at its own size.
class DrawnIcon final : public QIconEngine {
public:
    explicit DrawnIcon(Drawing draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // size is in device pixels, already multiplied by scale.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int pixels = std::min(size.width(), size.height());
        if (pixels <= 0)
            return {};
        QPixmap pm = QPixmap::fromImage(drawnImage(pixels, draw_));
        if (mode == QIcon::Disabled) {
            QStyleOption option;
            pm = QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &option);
        }
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // The sizes a desktop asks for when it wants a list (a window icon on X11).
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int side : kIconSizes)
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new DrawnIcon(draw_); }

private:
    Drawing draw_;
};

QIcon iconOf(Drawing draw)
{
    return QIcon(new DrawnIcon(std::move(draw)));
}

QIcon iconOf(const std::function<void(QPainter&)>& draw)
{
    return iconOf([draw](QPainter& p, int) { draw(p); });
}

// The round face shared by the start and stop buttons.
void drawRoundButton(QPainter& p)
{
    QRadialGradient face(QPointF(12, 10), 20);
    face.setColorAt(0, grey(225));
    face.setColorAt(1, grey(120));
    p.setPen(QPen(grey(60), 1.5));
    p.setBrush(face);
    p.drawEllipse(QPointF(16, 16), 14, 14);
}

void drawGlobe(QPainter& p, int pixels)
{
    // Thicker lines at small sizes keep the grid from vanishing at 16 pixels, thinner ones
    // keep it from turning into a blot at 48 and up.
    const qreal gridWidth = pixels <= 16 ? 2.0 : pixels <= 32 ? 1.5 : 1.2;
    const QPointF c(16, 16);
    const QRectF ball(2, 2, 28, 28);
    QRadialGradient sea(QPointF(11, 10), 22);
    sea.setColorAt(0, grey(215));
    sea.setColorAt(1, grey(105));
    p.setPen(Qt::NoPen);
    p.setBrush(sea);
    p.drawEllipse(ball);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(45, 220), gridWidth));
    p.drawEllipse(c, 6, 14);                         // meridian
    p.drawLine(QPointF(16, 2), QPointF(16, 30));     // prime meridian
    p.drawLine(QPointF(2, 16), QPointF(30, 16));     // equator
    p.drawLine(QPointF(4.2, 9), QPointF(27.8, 9));   // northern parallel
    p.drawLine(QPointF(4.2, 23), QPointF(27.8, 23)); // southern parallel

    p.setPen(QPen(grey(35), gridWidth + 0.5));
    p.drawEllipse(ball);
}

} // namespace

QIcon openIcon()
{
    return iconOf([](QPainter& p) {
        QPainterPath arrow;
        arrow.moveTo(3, 16);
        arrow.lineTo(15, 5);
        arrow.lineTo(15, 11);
        arrow.lineTo(28, 11);
        arrow.lineTo(28, 21);
        arrow.lineTo(15, 21);
        arrow.lineTo(15, 27);
        arrow.closeSubpath();
        QLinearGradient fill(0, 5, 0, 27);
        fill.setColorAt(0, grey(200));
        fill.setColorAt(1, grey(110));
        p.setPen(QPen(grey(50), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPath(arrow);
    });
}

QIcon startIcon()
{
    return iconOf([](QPainter& p) {
        drawRoundButton(p);
        const QPointF play[] = {{12.5, 9}, {23.5, 16}, {12.5, 23}};
        p.setPen(QPen(grey(30), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(grey(40));
        p.drawPolygon(play, 3);
    });
}

QIcon stopIcon()
{
    return iconOf([](QPainter& p) {
        drawRoundButton(p);
        p.setPen(Qt::NoPen);
        p.setBrush(grey(40));
        p.drawRoundedRect(QRectF(10.5, 10.5, 11, 11), 1, 1);
    });
}

QIcon saveIcon()
{
    return iconOf([](QPainter& p) {
        // Body with the clipped top-right corner.
        QPainterPath body;
        body.moveTo(4, 4);
        body.lineTo(24, 4);
        body.lineTo(28, 8);
        body.lineTo(28, 28);
        body.lineTo(4, 28);
        body.closeSubpath();
        p.setPen(QPen(grey(40), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(grey(90));
        p.drawPath(body);

        // Metal shutter with its slot.
        p.setPen(Qt::NoPen);
        p.setBrush(grey(200));
        p.drawRect(QRectF(9, 4.75, 13, 8));
        p.setBrush(grey(90));
        p.drawRect(QRectF(17, 6, 3, 5.5));

        // Paper label.
        p.setBrush(grey(245));
        p.drawRect(QRectF(8, 16, 16, 11));
        p.setPen(QPen(grey(150), 1));
        for (qreal y : {19.5, 22.5})
            p.drawLine(QPointF(10, y), QPointF(22, y));
    });
}

QIcon clearIcon()
{
    return iconOf([](QPainter& p) {
        QRadialGradient face(QPointF(12, 10), 20);
        face.setColorAt(0, grey(150));
        face.setColorAt(1, grey(70));
        p.setPen(QPen(grey(40), 1.5));
        p.setBrush(face);
        p.drawEllipse(QPointF(16, 16), 14, 14);

        p.setPen(QPen(grey(250), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
    });
}

QIcon windowIcon()
{
    return iconOf(drawGlobe);
}

QImage windowIconImage(int pixels)
{
    return drawnImage(pixels, drawGlobe);
}

} // namespace quarrix
