#pragma once
// The sheet shown while a bracketing series is merged into an HDR image: a busy
// indicator and a stop button.

#include <QDialog>

namespace glimmerbox {

class CompositingProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit CompositingProgressSheet(QWidget* parent = nullptr);

    // Escape and the window's close button stop the merge, as Stop does.
    void reject() override;

signals:
    void stopClicked();
};

} // namespace glimmerbox
