#pragma once

#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

class QDialog;

namespace dorvik {

// The dialogs the settings menu opens over the signed-in screen, at most one of each kind at a time.
// An open dialog belongs to the window, so whoever owns this object deletes the dialogs still open
// with it: none outlives the screen whose services it uses.
class ScreenDialogs final : public QObject {
    Q_OBJECT
public:
    enum class Kind { ServerSettings, IdleThreshold, GlobalShortcut };

    explicit ScreenDialogs(QObject* parent = nullptr);
    ~ScreenDialogs() override;

    // Opens (window-modal, without blocking) the dialog that `make` builds, unless one of this kind is
    // open already; the dialog is deleted once closed. Returns the dialog opened, or nullptr.
    QDialog* open(Kind kind, const std::function<QDialog*()>& make);

    [[nodiscard]] bool isOpen(Kind kind) const;
    // The open dialog of this kind, or nullptr.
    [[nodiscard]] QDialog* dialog(Kind kind) const;

private:
    static constexpr std::size_t kindCount = 3;
    std::array<QPointer<QDialog>, kindCount> m_open;
};

} // namespace dorvik
