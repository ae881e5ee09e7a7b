// The program on the real library and the virtual camera: codes counted and typed, the missed-code
// warning, and an unplug and replug that reopens the camera with the settings pushed again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <dlfcn.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "MainDialog.h"
#include "MessageBoxWatcher.h"
#include "ProgramSettings.h"
#include "ScanLibrary.h"
#include "support/CodeImages.h"
#include "support/FocusedReceiver.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

using namespace vimbrel::program;

namespace
{

// Generous: the real engine reads 8 MP frames many times slower under the sanitizers and on a
// loaded machine.
constexpr int kWaitMs = 120000;

TEST(ProgramCamera, CountsWarnsTypesAndSurvivesAnUnplugAndReplugWithItsSettingsPushedAgain)
{
	ScopedHome home;
	TempDir folder;
	const std::string images = folder.file("camera");
	std::filesystem::create_directory(images);
	// Three 20-digit codes that rule 0 accepts and a 10-digit one that only rule 2 accepts.
	std::vector<PlacedCode> codes = Code128Grid(1280, 720, 3, 3);
	codes.push_back({CodeKind::Code128, "1234567890", 640, 620, 3});
	const cv::Mat withCodes = MakeFrame(1280, 720, codes);
	const cv::Mat empty = MakeFrame(1280, 720, {});
	// The camera's one picture, replaced whole: the scene changes when the test has seen what
	// it waits for, however long a pass takes (seconds under ThreadSanitizer).
	const auto show = [&](const std::string &camera, const cv::Mat &picture) {
		const std::string next = folder.file("next.png");
		return cv::imwrite(next, picture) &&
		       std::rename(next.c_str(), (camera + "/scene.png").c_str()) == 0;
	};
	ASSERT_TRUE(show(images, withCodes));
	setenv("VIMBREL_VIRTUAL_CAMERA", images.c_str(), 1);
	WriteFile(home.documents() + "/NorvikScanCfg.ini", "[SET]\r\nisPlayVoice=0\r\n");

	MessageBoxWatcher boxes;
	auto dialog = std::make_unique<MainDialog>();
	dialog->startUp();
	ASSERT_TRUE(g_library.bound()) << "libVimbrel.so lacks one of the fifteen exports";
	dialog->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
	EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(' ').toStdString();
	FocusedReceiver receiver; // takes the focus from the dialog
	ASSERT_EQ(receiver.error(), "");
	auto status = reinterpret_cast<int (*)()>(dlsym(g_library.module, "Dec_GetDeviceStatus"));
	ASSERT_NE(status, nullptr);

	auto *counter = dialog->findChild<QLabel *>("counter");
	auto *warning = dialog->findChild<QLabel *>("warning");
	auto *results = dialog->findChild<QPlainTextEdit *>("results");
	const QString missed = QStringLiteral("漏码警告！");
	// Codes read in one pass arrive one call each, all with the pass's count: the box holds
	// them all once the last call is shown.
	const auto allShown = [&] {
		for (int n = 1; n <= 3; ++n)
			if (!results->toPlainText().contains(QString::fromStdString(GridText(n))))
				return false;
		return true;
	};
	ASSERT_TRUE(QTest::qWaitFor(
	    [&] { return counter->text() == "3" && warning->text() == missed && allShown(); },
	    kWaitMs))
	    << counter->text().toStdString() << " " << results->toPlainText().toStdString();
	// The batch leaves the view: its codes are typed, the box and the warning empty.
	ASSERT_TRUE(show(images, empty));
	ASSERT_TRUE(QTest::qWaitFor([&] { return counter->text() == "0"; }, kWaitMs));
	EXPECT_EQ(results->toPlainText(), "");
	EXPECT_EQ(warning->text(), "");
	const std::string typed = ToUtf8(receiver.takeTyped(3 * 21, std::chrono::seconds(20)));
	for (int n = 1; n <= 3; ++n)
		EXPECT_NE(typed.find(GridText(n) + "\n"), std::string::npos) << typed;

	// Unplugged: the device watch reports it and the program closes the camera.
	const std::string log = home.documents() + "/Tessaro.txt";
	const auto closes = [&] {
		const std::string text = ReadFile(log);
		size_t count = 0;
		for (size_t at = text.find("CloseCamera_DS->end"); at != std::string::npos;
		     at = text.find("CloseCamera_DS->end", at + 1))
			++count;
		return count;
	};
	const size_t closedBefore = closes();
	const std::string away = folder.file("unplugged");
	std::filesystem::rename(images, away);
	ASSERT_TRUE(QTest::qWaitFor([&] { return closes() > closedBefore; }, kWaitMs));
	EXPECT_NE(status(), 2);

	// Rule 2 in the program's memory only: the reopen must hand it to the library.
	g_programSettings.ScanLenType = 2;
	ASSERT_TRUE(show(away, withCodes));
	std::filesystem::rename(away, images);
	ASSERT_TRUE(QTest::qWaitFor([&] { return status() == 2; }, kWaitMs));
	ASSERT_TRUE(QTest::qWaitFor([&] { return counter->text() == "4"; }, kWaitMs));
	EXPECT_EQ(warning->text(), "");
	EXPECT_TRUE(results->toPlainText().contains("1234567890"));

	EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(' ').toStdString();
	dialog.reset();
	EXPECT_FALSE(g_library.bound());
	unsetenv("VIMBREL_VIRTUAL_CAMERA");
}

} // namespace

} // namespace vimbrel::test
