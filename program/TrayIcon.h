// The notification-area icon: its clicks bring the hidden main dialog back, its menu ends the
// program.
#pragma once

#include <QSystemTrayIcon>

class QDialog;

namespace vimbrel::program {

// Adds the icon (tip "Tarvo") for the dialog and hides the dialog; true when a notification
// area shows the icon. Where the desktop has none the dialog stays on screen, since nothing
// could bring it back; the icon appears by itself when a notification area starts later.
bool AddTrayIcon(QDialog *dialog);
// Removes the icon; nothing happens when there is none.
void RemoveTrayIcon(QDialog *dialog);
// True while the icon exists and a notification area can show it.
bool TrayIconShown();
// What the icon's notifications do: a left click or a double click shows the dialog; the
// context click opens the menu with its one item "Exit".
void OnTrayNotify(QDialog *dialog, QSystemTrayIcon::ActivationReason reason);
// "Exit": removes the icon, ends the companion watchdog when it runs and ends the dialog.
void ExitProgram(QDialog *dialog);

// The icon of the notification area, for tests; null when there is none.
QSystemTrayIcon *CurrentTrayIcon();

} // namespace vimbrel::program
