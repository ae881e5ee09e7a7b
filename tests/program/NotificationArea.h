// The notification area of a program test: an X server of the test's own, where trayer can
// hold the icon, and the icon's window once it is shown there.
#pragma once

#include "ChildProcess.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace vimbrel::test {

// The tray icon's own window inside the notification area; null while it is not shown there.
QWidget *TrayIconWindow();

// Runs the tests of TestClass on an X server of their own: the notification area and the work
// area are one per display.
template<typename TestClass>
int RunOnPrivateDisplay(int argc, char **argv)
{
	ChildProcess server;
	const QString error = StartPrivateDisplay(server);
	if (!error.isEmpty()) {
		std::fprintf(stderr, "%s\n", qPrintable(error));
		return 1;
	}
	QApplication app(argc, argv);
	TestClass test;
	return QTest::qExec(&test, argc, argv);
}

} // namespace vimbrel::test
