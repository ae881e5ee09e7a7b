// Dialog units to pixels as Windows converts them, from the dialog font's average character size.
#pragma once

#include <QFont>
#include <QStringList>
#include <QRect>
#include <QSize>

namespace vimbrel::program
{

class DialogUnits
{
public:
	explicit DialogUnits(const QFont &font);

	// Horizontal units are quarters of the average character width, vertical ones eighths of
	// the character height, rounded as MulDiv rounds.
	int x(int units) const;
	int y(int units) const;
	QRect rect(int x, int y, int width, int height) const;
	QSize size(int width, int height) const;

	int baseX() const { return baseX_; }
	int baseY() const { return baseY_; }

private:
	int baseX_;
	int baseY_;
};

// The faces a dialog names, in order, then the CJK face the setup script installs.
QFont FaceFont(const QStringList &faces);

} // namespace vimbrel::program
