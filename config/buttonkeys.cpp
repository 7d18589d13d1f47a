#include "buttonkeys.h"

#include <QPushButton>

namespace kal {

void enterPressesFocusedButton(QWidget* form)
{
    // An auto-default button takes Enter while it has the focus, in any window.
    for (QPushButton* button : form->findChildren<QPushButton*>())
        button->setAutoDefault(true);
}

} // namespace kal
