#pragma once

#include "messageboxes.h"

// QMessageBox with German buttons, kept on top while open.
// Buttons: objectName "okButton" ("OK"), "yesButton" ("Ja"), "noButton" ("Nein"),
// "Ja" left of "Nein" whatever button order the desktop prefers;
// Return presses the default button (OK, or "Ja"), J / Alt+J and N / Alt+N
// press "Ja" and "Nein". A Ja/Nein box needs an answer: Escape and the window's
// close button do nothing, as with the original boxes. An OK box also closes
// with Escape.
class QtMessageBoxes : public MessageBoxes {
public:
    // Returns Ok, Yes or No; 0 when the box went away without an answer (its
    // owner was destroyed or the application quit while it was open).
    int show(QWidget* owner, const QString& text, const QString& title, int style) override;
};
