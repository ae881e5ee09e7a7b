// Base units from the alphabet's width, as the dialog manager measures its font.
#include "DialogUnits.h"

#include <QFontMetrics>

namespace vimbrel::program
{

namespace
{

int mulDiv(int a, int b, int c)
{
	const long long p = static_cast<long long>(a) * b;
	// Rounds half away from zero: mulDiv(3, 7, 4) = (21+2)/4 = 5, mulDiv(-3, 7, 4) = (-21-2)/4 =
	// -5.
	return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

} // namespace

DialogUnits::DialogUnits(const QFont &font)
{
	const QFontMetrics metrics(font);
	const int width = metrics.horizontalAdvance(
	    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
	// width/26 is twice the average letter width, e.g. 338 px gives 13, and (13+1)/2 = 7 rounds
	// its half.
	baseX_ = (width / 26 + 1) / 2;
	baseY_ = metrics.height();
}

int DialogUnits::x(int units) const
{
	return mulDiv(units, baseX_, 4);
}

int DialogUnits::y(int units) const
{
	return mulDiv(units, baseY_, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const
{
	// Each edge is converted on its own, so the width is rounded by itself, not as right minus
	// left.
	return QRect(x(left), y(top), x(width), y(height));
}

QSize DialogUnits::size(int width, int height) const
{
	return QSize(x(width), y(height));
}

QFont FaceFont(const QStringList &faces)
{
	QFont font;
	QStringList families = faces;
	// The fallback face goes last, so the listed faces take precedence.
	families << QStringLiteral("WenQuanYi Zen Hei");
	font.setFamilies(families);
	return font;
}

} // namespace vimbrel::program
