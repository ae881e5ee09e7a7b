// The small always-on-top preview window that takes over the live video while the main dialog is
// hidden.
#include "PreviewDialog.h"

#include "DialogKeyFilter.h"
#include "DialogUnits.h"
#include "ScanLibrary.h"
#include "VideoWidget.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace vimbrel::program {

QPointer<PreviewDialog> g_previewDlg;
uintptr_t g_previewPicture = 0;
QPoint g_previewPos{-10000, -10000};

PreviewDialog::PreviewDialog(QWidget *owner)
    // No close button: only the main dialog's check box closes it.
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
	setObjectName(QStringLiteral("CamPreDlg"));
	setWindowTitle(QString::fromUtf16(u"预览窗口"));
	QFont dialogFont = FaceFont({QStringLiteral("MS Shell Dlg")});
	dialogFont.setPointSize(8);
	setFont(dialogFont);
	// 149 x 99 units until it is placed.
	resize(DialogUnits(font()).size(149, 99));
	new DialogKeyFilter(this);
	picture_ = new VideoWidget(this);
	picture_->setObjectName(QStringLiteral("picture"));
	picture_->setProperty("controlId", IdPicture);
	picture_->setGeometry(0, 0, kPictureWidth, kPictureHeight);
}

void PreviewDialog::closeEvent(QCloseEvent *event)
{
	event->ignore();
}

void OpenSmallPreview(QWidget *owner)
{
	if (g_previewDlg)
		return;
	auto *preview = new PreviewDialog(owner);
	g_previewDlg = preview;
	g_previewPicture = static_cast<uintptr_t>(preview->picture()->winId());
	preview->show();
	if (g_previewPos.x() == -10000 || g_previewPos.y() == -10000) {
		// Top right of what the panels leave free: over a panel it would hide the
		// notification area, the way back to the hidden main dialog and to "Exit".
		const QScreen *screen = QGuiApplication::primaryScreen();
		const QRect free = screen ? screen->availableGeometry() : QRect();
		g_previewPos = QPoint(free.x() + free.width() - PreviewDialog::kWidth, free.y());
	}
	// The size counts the window's frame, as the place does.
	const QSize frame = preview->frameGeometry().size() - preview->size();
	preview->resize(PreviewDialog::kWidth - frame.width(),
	                PreviewDialog::kHeight - frame.height());
	preview->move(g_previewPos);
	if (g_previewPicture != 0 && g_library.bound())
		g_library.ChangeShow(g_previewPicture);
}

void CloseSmallPreview(uintptr_t mainPicture)
{
	const PreviewDialog *preview = g_previewDlg.data();
	if (!preview)
		return;
	g_previewPos = preview->pos();
	if (g_library.bound())
		g_library.ChangeShow(mainPicture);
	DestroySmallPreview();
}

void DestroySmallPreview()
{
	delete g_previewDlg.data();
	g_previewDlg = nullptr;
	g_previewPicture = 0;
}

} // namespace vimbrel::program
