#pragma once

#include <QCheckBox>

#include <cstdint>

namespace kal {

// A check box that holds a stored on/off setting: 0 unchecked, 1 checked. Any
// other stored value is shown greyed and written back unchanged until the user
// clicks the box, which then becomes an ordinary two-state box.
// stateChanged fires only when the shown state changes, for code and user alike.
class FlagCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit FlagCheckBox(const QString& text, QWidget* parent = nullptr);

    int16_t value() const;
    void setValue(int16_t value);

protected:
    void nextCheckState() override;

private:
    int16_t m_otherValue = 2;
};

} // namespace kal
