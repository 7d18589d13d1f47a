#pragma once

class QWidget;

namespace kal {

// Lets Enter and Return press whichever push button of the form has the focus,
// as in every dialog of the desktop. Qt does that by itself only for buttons
// of a QDialog; the forms are plain windows. Call once all buttons exist.
void enterPressesFocusedButton(QWidget* form);

} // namespace kal
