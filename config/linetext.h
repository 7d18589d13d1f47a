#pragma once

#include <QString>

class QLineEdit;

namespace kal {

// Replaces a box's text from code (which runs the box's change rule again) and
// keeps the caret at the same distance from the end, so a rewrite while the
// user types does not throw the caret to the end of the text.
// Does nothing when the text is already the same.
void replaceText(QLineEdit* box, const QString& text);

} // namespace kal
