#include "linetext.h"

#include <QLineEdit>

#include <algorithm>

namespace kal {

void replaceText(QLineEdit* box, const QString& text)
{
    if (box->text() == text)
        return;
    const qsizetype fromEnd = box->text().size() - box->cursorPosition();
    box->setText(text);
    // A nested change rule may have rewritten the text again; place the caret in what is there now.
    box->setCursorPosition(int(std::max<qsizetype>(0, box->text().size() - fromEnd)));
}

} // namespace kal
