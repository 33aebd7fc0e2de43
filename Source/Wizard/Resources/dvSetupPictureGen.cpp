// Draws the picture on the left of the wizard's window. Run it once and commit its output:
//   cmake --build build --target dvSetupPictureGen && build/bin/dvSetupPictureGen
//   Source/Wizard/Resources/SetupPicture.png

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRadialGradient>

#include <array>
#include <cstdio>
#include <utility>

namespace {

// 219 × 325 matches dvPictureWidth and dvWindowHeight in dvSetupStyle.h, so the wizard's label
// shows the picture unscaled. Both places must change together.
constexpr int kWidth = 219;
constexpr int kHeight = 325;

void DrawBackground(QPainter& aPainter) {
    // The gradient runs from the top left to a point 40% across at the bottom (87.6, 325), so its
    // bands lie tilted rather than horizontal.
    QLinearGradient sky(0, 0, kWidth * 0.4, kHeight);
    sky.setColorAt(0.0, QColor(0x0B, 0x2A, 0x4A));
    sky.setColorAt(0.55, QColor(0x12, 0x4E, 0x78));
    sky.setColorAt(1.0, QColor(0x1B, 0x8A, 0x8F));
    aPainter.fillRect(0, 0, kWidth, kHeight, sky);

    // A translucent white glow centred at (153.3, 201.5) with radius 175.2 fades to transparent.
    // It is painted over the sky fill, lightening the lower right.
    QRadialGradient glow(QPointF(kWidth * 0.7, kHeight * 0.62), kWidth * 0.8);
    glow.setColorAt(0.0, QColor(255, 255, 255, 46));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    aPainter.fillRect(0, 0, kWidth, kHeight, glow);
}

// Devices linked to one server: what the product manages.
void DrawNetwork(QPainter& aPainter) {
    // The hub sits at (110, 200). Every device below is linked to it by a solid line.
    const QPointF hub(110, 200);
    const std::array<QPointF, 6> devices{QPointF(40, 150),  QPointF(178, 140), QPointF(32, 245),
                                         QPointF(186, 250), QPointF(80, 292),  QPointF(150, 296)};
    aPainter.setPen(QPen(QColor(255, 255, 255, 110), 1.4));
    for (const QPointF& device : devices)
        aPainter.drawLine(hub, device);
    aPainter.setPen(QPen(QColor(255, 255, 255, 60), 1.0, Qt::DashLine));
    // Dashed links join neighbouring pairs: 0–1, 2–3 and 4–5. The test i + 1 < size would leave a
    // seventh device unpaired.
    for (size_t i = 0; i + 1 < devices.size(); i += 2)
        aPainter.drawLine(devices[i], devices[i + 1]);

    // The shapes are drawn after the lines so that they cover the line ends. With no pen, only
    // their fill shows.
    aPainter.setPen(Qt::NoPen);
    aPainter.setBrush(QColor(0xE8, 0xF6, 0xFF));
    for (const QPointF& device : devices) {
        // Each device is an 18×12 rounded box centred on its point, plus an 8×2 bar below it. For
        // (40, 150) the box spans x 31–49 and y 143–155, and the bar spans y 156–158.
        aPainter.drawRoundedRect(QRectF(device.x() - 9, device.y() - 7, 18, 12), 2, 2);
        aPainter.drawRect(QRectF(device.x() - 4, device.y() + 6, 8, 2));
    }
    aPainter.setBrush(QColor(0xFF, 0xB3, 0x3B));
    aPainter.drawEllipse(hub, 16, 16);
    aPainter.setBrush(QColor(0x0B, 0x2A, 0x4A));
    // Three 16×4 bars sit at y 192, 198 and 204, inside the hub circle of radius 16.
    for (int row = 0; row < 3; ++row)
        aPainter.drawRoundedRect(QRectF(hub.x() - 8, hub.y() - 8 + row * 6, 16, 4), 1, 1);
}

void DrawTitle(QPainter& aPainter) {
    // If the named family is not installed, Qt substitutes another. The output therefore depends
    // on the machine that runs this program.
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(30);
    name.setBold(true);
    aPainter.setFont(name);
    aPainter.setPen(Qt::white);
    // The title is centred in the band y 34–74 and the caption in y 74–94. The accent line at y
    // 102 is 56 pixels wide, from x 81.5 to 137.5.
    aPainter.drawText(QRectF(0, 34, kWidth, 40), Qt::AlignHCenter | Qt::AlignVCenter,
                      QStringLiteral("Dravelo"));

    QFont caption(QStringLiteral("DejaVu Sans"));
    caption.setPixelSize(13);
    aPainter.setFont(caption);
    aPainter.setPen(QColor(0xCF, 0xE8, 0xF5));
    aPainter.drawText(QRectF(0, 74, kWidth, 20), Qt::AlignHCenter | Qt::AlignVCenter,
                      QStringLiteral("Kurulum Sihirbazı"));
    aPainter.setPen(QPen(QColor(0xFF, 0xB3, 0x3B), 2));
    aPainter.drawLine(QPointF(kWidth / 2.0 - 28, 102), QPointF(kWidth / 2.0 + 28, 102));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dvSetupPictureGen OUTPUT.png\n");
        return 2;
    }
    // Qt needs a GUI application object before fonts can be used for drawing text.
    QGuiApplication application(argc, argv);
    // Format_RGB32 has no alpha channel. A new QImage starts uninitialised, which is why
    // DrawBackground fills every pixel first.
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    DrawBackground(painter);
    DrawNetwork(painter);
    DrawTitle(painter);
    // Ending the painter before saving makes sure all drawing has reached the image.
    painter.end();
    // A write failure exits with 1, while a wrong argument count exits with 2.
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "dvSetupPictureGen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
