// The dialog tests run inside one QApplication; listing them needs no display.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (GTEST_FLAG_GET(list_tests))
		return RUN_ALL_TESTS();
	QApplication app(argc, argv);
	app.setQuitOnLastWindowClosed(false);
	return RUN_ALL_TESTS();
}
