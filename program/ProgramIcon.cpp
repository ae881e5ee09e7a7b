// Drawn at run time: a camera frame around the bars of a code.
#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

namespace vimbrel::program
{

QIcon ProgramIcon()
{
	QIcon icon;
	// One pixmap for each of four sizes. Every length is in sixteenths of the side (unit), so the
	// same picture is drawn at every size and the icon can pick whichever is closest.
	for (int size : {16, 32, 48, 64}) {
		QPixmap pixmap(size, size);
		pixmap.fill(Qt::transparent);
		QPainter painter(&pixmap);
		painter.setRenderHint(QPainter::Antialiasing);
		painter.setBrush(QColor(0, 120, 200));
		painter.setPen(Qt::NoPen);
		painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
		painter.setBrush(Qt::white);
		const double unit = size / 16.0;
		// Even entries are bars and odd ones are gaps, each gap widened by one unit. Traced from x
		// = 3, bars fall at 3, 7, 10 to 12 and 14 to 15, and the last bar ends at 15.
		const int widths[] = {1, 2, 1, 1, 2, 1, 1};
		double x = 3 * unit;
		for (size_t i = 0; i < std::size(widths); ++i) {
			if (i % 2 == 0)
				painter.drawRect(QRectF(x, 3 * unit, widths[i] * unit, 10 * unit));
			x += widths[i] * unit + (i % 2 == 0 ? 0 : unit);
		}
		painter.end();
		icon.addPixmap(pixmap);
	}
	return icon;
}

} // namespace vimbrel::program
