// The small always-on-top preview window that takes over the live video while the main dialog is
// hidden.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>

#include <cstdint>

namespace vimbrel::program {

class VideoWidget;

class PreviewDialog : public QDialog
{
	Q_OBJECT
public:
	explicit PreviewDialog(QWidget *owner);

	enum : int { IdPicture = 1029 };
	// The window's outer size and its picture's size, in pixels.
	static constexpr int kWidth = 162;
	static constexpr int kHeight = 155;
	static constexpr int kPictureWidth = 156;
	static constexpr int kPictureHeight = 120;

	VideoWidget *picture() const { return picture_; }

protected:
	void closeEvent(QCloseEvent *event) override;

private:
	VideoWidget *picture_ = nullptr;
};

// The open preview window or null (also once its owner has taken it along); the window id of its
// picture or 0; where it stood when it was last closed ((-10000, -10000) until then, for this run
// of the program).
extern QPointer<PreviewDialog> g_previewDlg;
extern uintptr_t g_previewPicture;
extern QPoint g_previewPos;

// The small-preview check box's two states. Opening places the window (the first time at the
// top right of the screen's area that panels leave free, else where it was closed) and moves
// the video into it; closing remembers the place, hands the video back to mainPicture and
// destroys the window. Each does nothing when the window is already in the state asked for.
void OpenSmallPreview(QWidget *owner);
void CloseSmallPreview(uintptr_t mainPicture);
// The main dialog's end: the window goes without handing the video back to a picture.
void DestroySmallPreview();

} // namespace vimbrel::program
