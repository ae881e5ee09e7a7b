// The About box: the program's icon, name and version.
#pragma once

#include <QDialog>

namespace vimbrel::program
{

class AboutDialog : public QDialog
{
	Q_OBJECT
public:
	explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace vimbrel::program
